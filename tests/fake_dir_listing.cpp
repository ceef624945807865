#include "fake_dir_listing.h"

#include <algorithm>
#include <cstddef>

namespace tolvane {

namespace fake {

std::map<std::string, FakeDir> directories;
std::atomic<int> listings_opened = 0;
std::atomic<int> listings_closed = 0;
bool in_place = false;
std::map<std::uint64_t, std::uint64_t> places;

void reset() {
  directories.clear();
  listings_opened = 0;
  listings_closed = 0;
  in_place = false;
  places.clear();
}

}  // namespace fake

struct ListingState {
  std::string path;
  const fake::FakeDir* dir;
  std::size_t next;
};

namespace {

// The listing comes from the data; the directory, for the files a test
// writes, is the real one at `path` where there is one.
OrError<Listing> fake_listing(const std::string& path) {
  const auto found = fake::directories.find(path);
  if (found == fake::directories.end()) {
    return {{}, 2};
  }
  if (found->second.open_error != 0) {
    return {{}, found->second.open_error};
  }
  ++fake::listings_opened;
  return {{std::unique_ptr<ListingState, ListingCloser>(new ListingState{path, &found->second, 0}),
           open_directory(path).value, found->second.identity},
          0};
}

}  // namespace

OrError<Listing> open_listing(const std::string& path) {
  return fake_listing(path);
}

OrError<Listing> open_listing(const Listing& parent, const std::string& name) {
  return fake_listing(parent.state->path + kPathSeparator + name);
}

// In place only where a test asks for it: the walk then opens what it can
// itself, and hands nothing to the I/O threads but what would wait.
OrError<Listing> open_listing_now(const Listing& parent, const std::string& name) {
  return fake::in_place ? open_listing(parent, name) : OrError<Listing>{{}, 11};
}

OrError<std::optional<InputFile>> open_file_now(const Listing& listing, const std::string& name) {
  if (!fake::in_place) {
    return {{}, 11};
  }
  return {open_regular_file(listing.directory, name), 0};
}

std::optional<std::uint64_t> data_place(const Listing& /*listing*/, const InputFile& input) {
  const auto found = fake::places.find(input.size);
  return found == fake::places.end() ? std::nullopt : std::optional(found->second);
}

// Two entries at a time, so that the walk meets the ends of reads too.
OrError<std::vector<DirEntry>> next_entries(const Listing& listing) {
  ListingState& state = *listing.state;
  const std::vector<DirEntry>& entries = state.dir->entries;
  if (state.next == entries.size()) {
    return {{}, state.dir->end_error};
  }
  std::vector<DirEntry> batch;
  for (const std::size_t end = std::min(entries.size(), state.next + 2); state.next < end;) {
    batch.push_back(entries[state.next++]);
  }
  return {std::move(batch), 0};
}

void ListingCloser::operator()(ListingState* state) const {
  ++fake::listings_closed;
  delete state;
}

}  // namespace tolvane
