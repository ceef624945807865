#include "scan/scan.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/extract.h"
#include "platform/dir_listing.h"
#include "platform/file_io.h"
#include "scan/ordered_pool.h"

namespace tolvane {
namespace {

// Files in flight, handed to the threads and not yet printed: the span of
// the walk within which files are opened and read in the order they lie on
// the disk. Each may hold its input, and a few their staged outputs, open:
// so there are at most half as many as the open files there is room for.
constexpr std::size_t kMaxWindow = 4096;
// Listings asked for ahead of the walk at most, each holding a descriptor
// and up to ListingAhead::kEntriesAhead entries.
constexpr std::size_t kListingsAhead = 32;

std::string_view extension_text(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// One directory on the way from the top of the walk down to where it is.
struct Level {
  std::shared_ptr<const Listing> listing;
  std::shared_ptr<const Folder> folder;
  std::vector<DirEntry> entries;  // read from the listing, not yet all walked
  bool ended = false;             // the listing has no more than `entries`
  int end_error = 0;              // what it ended with
  std::size_t next = 0;           // the entry the walk comes to next
  // The listings of the directories among the entries before `asked`, in
  // their order; the walk has come to `taken` of them.
  std::vector<std::shared_ptr<ListingAhead>> ahead{};
  std::size_t asked = 0;
  std::size_t taken = 0;
};

// Walks depth-first, handing every candidate to the pool, and has the pool
// read the listings of the directories it will come to next, several at
// once. The levels are on a stack of their own, so no depth of tree
// exhausts the thread's.
class Walk {
 public:
  Walk(bool recurse, std::string extension, OrderedPool& pool)
      : recurse_(recurse), extension_(std::move(extension)), pool_(pool) {}

  // Walks the directory the console calls `path`, whose listing is `top`.
  // Returns 0, or the error that ended a listing, which ends the walk.
  int run(Listing top, const std::string& path) {
    ListingAhead first{nullptr, path, {std::move(top), 0}};
    int error = enter(nullptr, first);
    while (error == 0 && !levels_.empty()) {
      error = step(levels_.back());
    }
    return error;
  }

 private:
  bool walked_into(const DirEntry& entry) const {
    return recurse_ && entry.kind == EntryKind::kDirectory && entry.name.front() != '.';
  }

  int step(Level& level) {
    if (level.next == level.entries.size()) {
      if (level.ended) {
        const int error = level.end_error;
        levels_.pop_back();
        return error;
      }
      OrError<std::vector<DirEntry>> more = next_entries(*level.listing);
      level = Level{level.listing, level.folder, std::move(more.value)};
      level.ended = level.entries.empty();
      level.end_error = more.error;
      return 0;
    }
    // Asks for the listings of the directories among the entries, as far
    // as the allowance goes.
    for (; ahead_ < kListingsAhead && level.asked < level.entries.size(); ++level.asked) {
      const DirEntry& entry = level.entries[level.asked];
      if (!entry.name.empty() && walked_into(entry)) {
        level.ahead.push_back(
            std::make_shared<ListingAhead>(ListingAhead{level.listing, entry.name}));
        pool_.list_ahead(level.ahead.back());
        ++ahead_;
      }
    }
    const DirEntry& entry = level.entries[level.next++];
    // Also drops the listing's own "." and "..".
    if (entry.name.empty() || entry.name.front() == '.') {
      return 0;
    }
    if (entry.kind != EntryKind::kDirectory) {
      if (extension_text(entry.name) == extension_) {
        // FIFOs, sockets and devices are never opened: they could block the run.
        pool_.submit({level.folder, entry.name,
                      entry.kind == EntryKind::kFile ? Job::kTrack : Job::kNotAFile,
                      entry.disk_order});
      }
      return 0;
    }
    if (!walked_into(entry)) {
      return 0;
    }
    std::shared_ptr<ListingAhead> ahead;
    if (level.next <= level.asked) {
      ahead = std::move(level.ahead[level.taken++]);
      --ahead_;
    } else {
      ahead = std::make_shared<ListingAhead>(ListingAhead{level.listing, entry.name});
      pool_.list_ahead(ahead);
    }
    pool_.wait_for(*ahead);
    return enter(level.folder, *ahead);
  }

  // Enters the directory `read` lists, in `parent`: the top, when that is null.
  int enter(std::shared_ptr<const Folder> parent, ListingAhead& read) {
    if (read.listing.error != 0) {
      pool_.submit({std::move(parent), read.name, Job::kUnlistable, 0});
      return 0;
    }
    Listing& listing = read.listing.value;
    // A directory met again through a link is not walked twice, so cycles end.
    if (listing.identity && !walked_.insert(*listing.identity).second) {
      return 0;
    }
    auto folder =
        std::make_shared<const Folder>(Folder{std::move(parent), read.name, listing.directory});
    levels_.push_back({std::make_shared<const Listing>(std::move(listing)), std::move(folder),
                       std::move(read.entries), read.ended, read.end_error});
    return 0;
  }

  const bool recurse_;
  const std::string extension_;
  OrderedPool& pool_;
  std::vector<Level> levels_;
  std::set<DirIdentity> walked_;
  std::size_t ahead_ = 0;  // listings asked for ahead that the walk has not come to
};

}  // namespace

int scan_directory(const std::string& directory, const std::string& extension,
                   const std::string& output_dir, bool recurse, unsigned in_flight) {
  const std::size_t open_files = reserve_open_files(2 * kMaxWindow);
  OrError<Listing> top = open_listing(directory);
  if (top.error != 0) {
    return top.error;
  }
  const OutputDir output{output_dir, open_directory(output_dir)};
  OrderedPool pool(in_flight, std::clamp<std::size_t>(open_files / 2, 1, kMaxWindow), output);
  return Walk(recurse, extension, pool).run(std::move(top.value), directory);
}

}  // namespace tolvane
