#include <array>
#include <cerrno>
#include <cstddef>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/dir_listing.h"
#include "platform/directory_posix.h"

namespace tolvane {

// Nothing besides the directory: a listing is read straight from its descriptor.
struct ListingState {};

namespace {

EntryKind kind_of_mode(mode_t mode) {
  return S_ISDIR(mode) ? EntryKind::kDirectory
                       : (S_ISREG(mode) ? EntryKind::kFile : EntryKind::kSpecial);
}

EntryKind kind_of(int dir_fd, const dirent64& entry) {
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
    return kind_of_mode(DTTOIF(entry.d_type));
  }
  // A link, or a file system that does not fill in d_type: ask for the kind of
  // what the name leads to. A dangling link counts as a file; opening it fails.
  struct stat info {};
  return ::fstatat(dir_fd, entry.d_name, &info, 0) != 0 ? EntryKind::kFile
                                                        : kind_of_mode(info.st_mode);
}

OrError<Listing> listing_of(OrError<Directory> opened) {
  if (opened.error != 0) {
    return {{}, opened.error};
  }
  struct stat info {};
  const bool known = ::fstat(opened.value->fd, &info) == 0;
  return {{nullptr, std::move(opened.value),
           known ? std::optional(DirIdentity{info.st_dev, info.st_ino}) : std::nullopt},
          0};
}

}  // namespace

OrError<Listing> open_listing(const std::string& path) {
  return listing_of(open_directory(path));
}

OrError<Listing> open_listing(const Listing& parent, const std::string& name) {
  return listing_of(open_directory(parent.directory, name));
}

OrError<std::vector<DirEntry>> next_entries(const Listing& listing) {
  // Read straight from the directory rather than through a stream of the C
  // library, whose buffer is many times this and would stay with the
  // directory while its files wait to be read.
  alignas(dirent64) std::array<char, 4096> records;
  const int fd = listing.directory->fd;
  const ssize_t got = ::getdents64(fd, records.data(), records.size());
  if (got <= 0) {
    return {{}, got < 0 ? errno : 0};
  }
  std::vector<DirEntry> entries;
  for (std::size_t next = 0; next < static_cast<std::size_t>(got);) {
    const auto& entry = *reinterpret_cast<const dirent64*>(&records[next]);
    next += entry.d_reclen;
    entries.push_back({entry.d_name, kind_of(fd, entry), entry.d_ino});
  }
  return {std::move(entries), 0};
}

void ListingCloser::operator()(ListingState* state) const {
  delete state;
}

}  // namespace tolvane
