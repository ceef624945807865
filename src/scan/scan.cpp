#include "scan/scan.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/ordered_pool.h"

namespace tolvane {
namespace {

// Files in flight, each with its input and output open: at most half the room; more took memory.
constexpr std::size_t kMaxWindow = 2048;
// Bytes read ahead and not yet extracted: a tree in one sweep of a disk (bench/hdd.md).
constexpr std::uint64_t kAheadBytes = std::uint64_t{1} << 30;
// Listings asked for ahead of the walk: as many as keep a share's round trips busy.
constexpr std::size_t kListingsAhead = 32;
// Tracks staged ahead of naming where closed first: a share still knows their names (sshfs.md).
constexpr std::size_t kStagedAhead = 64;

std::string_view extension_text(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// One directory on the way from the top of the walk down to where it is.
struct Level {
  std::shared_ptr<Folder> folder;
  std::size_t next = 0;                         // the entry the walk comes to next
  std::deque<std::shared_ptr<Folder>> ahead{};  // of the directories before `asked`, not come to
  std::size_t asked = 0;
};

// Walks depth-first from `top`, which the console calls `path`, handing every candidate to `pool`,
// which opens the directories the walk comes to next ahead of it. The levels are on a stack of
// their own, so no depth exhausts the thread's. Returns 0, or the error that ends the walk.
int walk(Listing top, const std::string& path, const std::string& extension, bool recurse,
         OrderedPool& pool) {
  std::vector<Level> levels;
  std::set<DirIdentity> walked;
  std::size_t asked_ahead = 0;  // listings asked for ahead that the walk has not come to
  const auto walked_into = [recurse](const DirEntry& entry) {
    return recurse && entry.kind == EntryKind::kDirectory && !entry.name.empty() &&
           entry.name.front() != '.';
  };
  if (top.identity) {
    walked.insert(*top.identity);
  }
  levels.push_back({std::make_shared<Folder>(Folder{nullptr, path, {std::move(top), 0}, true})});
  while (!levels.empty()) {
    Level& level = levels.back();
    Folder& folder = *level.folder;
    if (level.next == folder.entries.size()) {
      if (folder.ended) {
        if (*folder.ended != 0) {
          return *folder.ended;
        }
        folder.entries = {};  // its files may wait a while yet
        levels.pop_back();
        continue;
      }
      OrError<std::vector<DirEntry>> more = next_entries(folder.listing.value);
      folder.entries = std::move(more.value);
      folder.ended = folder.entries.empty() ? std::optional(more.error) : std::nullopt;
      level.next = level.asked = 0;
      continue;
    }
    // As far as the allowance goes, and always for the entry the walk comes to.
    for (; level.asked < folder.entries.size() &&
           (asked_ahead < kListingsAhead || level.asked <= level.next);
         ++level.asked) {
      if (walked_into(folder.entries[level.asked])) {
        level.ahead.push_back(
            std::make_shared<Folder>(Folder{level.folder, folder.entries[level.asked].name}));
        pool.list_ahead(level.ahead.back());
        ++asked_ahead;
      }
    }
    const DirEntry& entry = folder.entries[level.next++];
    // Names that begin with a dot are skipped, the listing's own "." and ".." among them.
    if (entry.name.empty() || entry.name.front() == '.') {
      continue;
    }
    if (entry.kind != EntryKind::kDirectory) {
      if (extension_text(entry.name) == extension) {
        // FIFOs, sockets and devices are never opened: they could block the run.
        pool.submit({level.folder, entry.name,
                     entry.kind == EntryKind::kFile ? Job::kTrack : Job::kNotAFile,
                     entry.disk_order});
      }
    } else if (walked_into(entry)) {
      std::shared_ptr<Folder> next = std::move(level.ahead.front());
      level.ahead.pop_front();
      --asked_ahead;
      pool.wait_for(*next);
      const Listing& listing = next->listing.value;
      if (next->listing.error != 0) {
        pool.submit({level.folder, entry.name, Job::kUnlistable, 0});
      } else if (!listing.identity || walked.insert(*listing.identity).second) {
        // A directory met again through a link is not walked again, so cycles end.
        levels.push_back({std::move(next)});
      }
    }
  }
  return 0;
}

}  // namespace

int scan_directory(const std::string& directory, const std::string& extension,
                   const std::string& output_dir, bool recurse, unsigned in_flight) {
  const std::size_t open_files = prepare_for_threads(2 * kMaxWindow);
  OrError<Listing> top = open_listing(directory);
  if (top.error != 0) {
    return top.error;
  }
  const OutputDir output{output_dir, open_output_directory(output_dir)};
  OrderedPool pool({in_flight, std::clamp<std::size_t>(open_files / 2, 1, kMaxWindow), kAheadBytes,
                    kStagedAhead},
                   output);
  return walk(std::move(top.value), directory, extension, recurse, pool);
}

}  // namespace tolvane
