#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/dir_listing.h"
#include "platform/directory_posix.h"

namespace tolvane {

struct ListingState {
  bool local;                // the directory is on a drive whose opens ask only memory
  std::atomic<bool> places;  // its drive may tell where a file's data lies
};

namespace {

EntryKind kind_of_mode(mode_t mode) {
  return S_ISDIR(mode) ? EntryKind::kDirectory
                       : (S_ISREG(mode) ? EntryKind::kFile : EntryKind::kSpecial);
}

EntryKind kind_of(int dir_fd, const dirent64& entry) {
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
    return kind_of_mode(DTTOIF(entry.d_type));
  }
  // A link, or no d_type: the kind of what the name leads to; a dangling link is a file to fail.
  struct stat info {};
  return ::fstatat(dir_fd, entry.d_name, &info, 0) != 0 ? EntryKind::kFile
                                                        : kind_of_mode(info.st_mode);
}

OrError<Listing> listing_of(OrError<Directory> opened, const ListingState* parent = nullptr) {
  if (opened.error != 0) {
    return {{}, opened.error};
  }
  struct stat info {};
  const bool known = ::fstat(opened.value->fd, &info) == 0;
  // A file system on a block device asks only memory to open a name it has looked up; a share's
  // (NFS, SMB, FUSE) has no device, and would cost a request to be asked what it is.
  const bool local = known && major(info.st_dev) != 0;
  const bool places = local && (!parent || parent->places.load(std::memory_order_relaxed));
  return {{std::unique_ptr<ListingState, ListingCloser>(new ListingState{local, places}),
           std::move(opened.value),
           known ? std::optional(DirIdentity{info.st_dev, info.st_ino}) : std::nullopt},
          0};
}

// Opens `name` in `listing` with `flags` where the drive is local and the name in memory; else -1.
int open_in_memory(const Listing& listing, const std::string& name, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_CACHED;
  return listing.state->local ? static_cast<int>(::syscall(SYS_openat2, listing.directory->fd,
                                                           name.c_str(), &how, sizeof how))
                              : -1;
}

}  // namespace

OrError<Listing> open_listing(const std::string& path) {
  return listing_of(open_directory(path));
}

OrError<Listing> open_listing(const Listing& parent, const std::string& name) {
  return listing_of(open_directory(parent.directory, name), parent.state.get());
}

OrError<Listing> open_listing_now(const Listing& parent, const std::string& name) {
  const int fd = open_in_memory(parent, name, kDirectoryFlags);
  return fd < 0 ? OrError<Listing>{{}, EAGAIN} : listing_of(directory_of(fd), parent.state.get());
}

OrError<std::optional<InputFile>> open_file_now(const Listing& listing, const std::string& name) {
  const int fd = open_in_memory(listing, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return {{}, EAGAIN};
  }
  std::optional<InputFile> input = described(fd);
  if (!input) {
    ::close(fd);
    return {{}, 0};
  }
  char first = 0;
  iovec into{&first, 1};
  const bool in_memory = input->size == 0 || ::preadv2(fd, &into, 1, 0, RWF_NOWAIT) == 1;
  return {input, in_memory ? 0 : EAGAIN};
}

std::optional<std::uint64_t> data_place(const Listing& listing, const InputFile& input) {
  // Answered from the open file's inode where its extents fit in it, as most do: no disk read.
  std::atomic<bool>& places = listing.state->places;
  if (!places.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  alignas(fiemap) std::array<unsigned char, sizeof(fiemap) + sizeof(fiemap_extent)> asked{};
  fiemap& map = *new (asked.data()) fiemap();
  map.fm_length = FIEMAP_MAX_OFFSET;
  map.fm_extent_count = 1;
  if (::ioctl(static_cast<int>(input.file), FS_IOC_FIEMAP, &map) != 0) {
    if (errno == EOPNOTSUPP || errno == ENOTTY) {
      places.store(false, std::memory_order_relaxed);
    }
    return std::nullopt;
  }
  const fiemap_extent& first = map.fm_extents[0];
  const bool told = map.fm_mapped_extents == 1 && (first.fe_flags & FIEMAP_EXTENT_UNKNOWN) == 0;
  return told ? std::optional(first.fe_physical) : std::nullopt;
}

OrError<std::vector<DirEntry>> next_entries(const Listing& listing) {
  // Straight from the directory: a C library stream's buffer, many times this, would stay with it.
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
  delete state;  // its directory closes with its last copy
}

}  // namespace tolvane
