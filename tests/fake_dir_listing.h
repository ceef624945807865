// A directory listing made of data, linked in place of the platform's own, so
// the tests can have listings that fail to open or end with an error code.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dir_listing.h"

namespace tolvane::fake {

struct FakeDir {
  std::vector<DirEntry> entries;  // delivered in this order
  int open_error = 0;             // nonzero: the listing cannot be opened
  int end_error = 0;              // nonzero: the listing ends with this code
  std::optional<DirIdentity> identity;
};

/// The fake file system, by the exact path the walk asks for. Paths that are
/// not in it cannot be opened (error 2).
extern std::map<std::string, FakeDir> directories;
extern std::atomic<int> listings_opened;
extern std::atomic<int> listings_closed;
/// Whether the walk may open listings and files in place, as on a warm
/// local drive; else every open waits for the I/O threads.
extern bool in_place;
/// Where each file's data lies, by the file's size, which each file of such a test has its own.
extern std::map<std::uint64_t, std::uint64_t> places;

void reset();

}  // namespace tolvane::fake
