#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/directory_posix.h"
#include "platform/file_io.h"
#include "platform/stop_cleanup_posix.h"
#include "platform/temp_name.h"

namespace tolvane {

const char kPathSeparator = '/';
const int kNameTaken = EEXIST;

namespace {

int as_fd(NativeFile file) {
  return static_cast<int>(file);
}

// The regular file open as `fd`, with its size and modification time now.
std::optional<InputFile> described(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return InputFile{
      fd, static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The directory open as `fd`, or the error that kept it from being opened.
OrError<Directory> directory_of(int fd) {
  if (fd < 0) {
    return {{}, errno};
  }
  return {std::make_shared<const PlatformDirectory>(fd), 0};
}

// Where a drive has no unnamed files, each is staged under a temporary name
// in one of a few hidden directories of the output directory. Creating a
// file takes the lock of the directory it is made in, as naming it does:
// made elsewhere, creates and names do not wait for each other
// (bench/output.md).
constexpr unsigned kStagingDirs = 8;

std::string staging_dir(unsigned index) {
  return ".tolvanemusicextract-" + std::to_string(::getpid()) + "-" + std::to_string(index);
}

// O_NONBLOCK: should the name have turned into a FIFO since it was listed,
// the open neither waits for a writer nor succeeds (O_DIRECTORY).
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

}  // namespace

PlatformDirectory::~PlatformDirectory() {
  for (unsigned index = 0; index < kStagingDirs; ++index) {
    if ((staging_dirs >> index & 1U) != 0) {
      ::unlinkat(fd, staging_dir(index).c_str(), AT_REMOVEDIR);
      forget_temp_file(fd, staging_dir(index));
    }
  }
  ::close(fd);
}

OrError<Directory> open_directory(const std::string& path) {
  return directory_of(::open(path.c_str(), kDirectoryFlags));
}

OrError<Directory> open_directory(const Directory& parent, const std::string& name) {
  return directory_of(::openat(parent->fd, name.c_str(), kDirectoryFlags));
}

std::size_t prepare_for_threads(std::size_t wanted) {
  // A heap for each thread would hold freed memory of its own.
  (void)::mallopt(M_ARENA_MAX, 1);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 0;
  }
  const struct rlimit raised { limit.rlim_max, limit.rlim_max };
  const rlim_t open_files =
      ::setrlimit(RLIMIT_NOFILE, &raised) == 0 ? raised.rlim_cur : limit.rlim_cur;
  const auto room = static_cast<std::size_t>(std::min<rlim_t>(wanted, open_files));
  // The table of descriptors grows now, by taking its last one for a moment:
  // grown while threads share it, each doubling waits for every processor.
  const int any = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int last = any < 0 ? -1 : ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(room) - 1);
  for (const int fd : {any, last}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  return room;
}

std::optional<InputFile> open_regular_file(const Directory& directory, const std::string& name) {
  if (!directory) {
    return std::nullopt;
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The type
  // of the open file is checked, so the name cannot be swapped meanwhile.
  const int fd =
      ::openat(directory->fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<InputFile> input = described(fd);
  if (!input) {
    ::close(fd);
  }
  return input;
}

void read_ahead(const InputFile& input) {
  // A failure costs nothing but the head start. One call reads ahead one of
  // the system's read-ahead windows at most, twice the usual for a file
  // read in sequence, so the file is asked for a window at a time.
  const int fd = as_fd(input.file);
  constexpr std::uint64_t kBound = std::uint64_t{256} << 20;
  constexpr std::uint64_t kWindow = std::uint64_t{256} * 1024;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (std::uint64_t offset = 0; offset < std::min(input.size, kBound); offset += kWindow) {
    (void)::posix_fadvise(fd, static_cast<off_t>(offset), kWindow, POSIX_FADV_WILLNEED);
  }
}

std::optional<FileIdentity> identity_at(const Directory& directory, const std::string& name) {
  struct stat info {};
  if (!directory || ::fstatat(directory->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.st_dev, info.st_ino};
}

bool changed_since_open(const InputFile& input) {
  const std::optional<InputFile> now = described(as_fd(input.file));
  return !now || now->size != input.size || now->modified != input.modified;
}

IoResult read_at(NativeFile file, std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(as_fd(file), buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {done, errno};
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return {done, 0};
}

int write_all(NativeFile file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(as_fd(file), data, size);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

int set_file_size(NativeFile file, std::uint64_t size) {
  return ::ftruncate(as_fd(file), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int close_file(NativeFile file) {
  // On Linux the descriptor is released even when close reports EINTR, so a
  // retry could close somebody else's descriptor.
  return ::close(as_fd(file)) == 0 || errno == EINTR ? 0 : errno;
}

std::string error_text(int error) {
  return std::strerror(error);
}

namespace {

// Names the open `fd` as `name` in the directory open as `dir_fd`. Returns
// 0, EEXIST when anything, a link included, stands at `name`, or the error.
int link_fd(int fd, int dir_fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Has `take` put a file at a free temporary name in the directory open as
// `dir_fd`, noted for removal on a stop; `take` returns 0, EEXIST, or an error.
template <typename Take>
int claim_temp_name(int dir_fd, Take take, std::string& name, const std::string& prefix = {}) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kTempAttempts && error == EEXIST; ++attempt) {
    const std::string candidate = temp_file_name(static_cast<unsigned long>(::getpid()));
    name = prefix + candidate;
    remember_temp_file(dir_fd, name);
    error = take(candidate);
    if (error != 0) {
      forget_temp_file(dir_fd, name);
    }
  }
  if (error != 0) {
    name.clear();
  }
  return error;
}

// Renames `from` to `to` in the directory open as `dir_fd`; without
// `replace`, EEXIST when anything stands at `to`: in one request where the
// drive takes RENAME_NOREPLACE, else after a look, which is safe as names
// are given one at a time.
int rename_onto(int dir_fd, const std::string& from, const std::string& to, bool replace) {
  if (!replace) {
    if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    struct stat existing {};
    if (errno != EINVAL || ::fstatat(dir_fd, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      return errno != EINVAL ? errno : EEXIST;
    }
  }
  return ::renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

OrError<StagedFile> StagedFile::staged(NativeFile file, const Directory& directory,
                                       std::string temp_name) {
  StagedFile staged_file(file, directory, std::move(temp_name), {});
  struct stat info {};
  if (::fstat(as_fd(file), &info) != 0) {
    return {{}, errno};  // read before the file is discarded, on the way out
  }
  staged_file.identity_ = FileIdentity{info.st_dev, info.st_ino};
  return {std::move(staged_file), 0};
}

OrError<StagedFile> StagedFile::create(const Directory& directory, std::uint64_t size) {
  const int dir_fd = directory->fd;
#if defined(O_TMPFILE)
  // The file gets its name through /proc/self/fd, so only where that exists.
  static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
  if (can_name) {
    // Read and write: a track of a name already written is compared with it.
    const int fd = ::openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Sized first, a short file's last page need not be zeroed. Only a
      // hint, and only here, on a local drive: elsewhere it costs a request.
      (void)set_file_size(fd, size);
      return staged(fd, directory, {});
    }
  }
#endif
  static std::atomic<unsigned> next_dir{0};
  const unsigned index = next_dir++ % kStagingDirs;
  const std::string dir = staging_dir(index);
  int fd = -1;
  std::string name;
  const int error = claim_temp_name(
      dir_fd,
      [&](const std::string& candidate) {
        const std::string path = dir + "/" + candidate;
        // O_EXCL also fails on a link, so nothing is ever written through one.
        const auto create = [&] {
          return ::openat(dir_fd, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                          0666);
        };
        fd = create();
        if (fd < 0 && errno == ENOENT) {
          if ((directory->staging_dirs.fetch_or(1U << index) >> index & 1U) == 0) {
            remember_temp_file(dir_fd, dir, true);
          }
          if (::mkdirat(dir_fd, dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
          }
          fd = create();
        }
        return fd >= 0 ? 0 : errno;
      },
      name, dir + "/");
  if (error != 0) {
    return {{}, error};
  }
  return staged(fd, directory, std::move(name));
}

NativeFile StagedFile::native() {
  if (file_ == kNoFile && !temp_name_.empty()) {
    file_ = ::openat(directory_->fd, temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  return file_;
}

bool StagedFile::closes_before_naming() const {
  return !temp_name_.empty();
}

int StagedFile::finish() {
  // An unnamed file would be gone once closed: it closes as it is named.
  return temp_name_.empty() ? 0 : close_file(std::exchange(file_, kNoFile));
}

OrError<FileIdentity> StagedFile::publish(const std::string& name, bool replace) {
  const int dir_fd = directory_->fd;
  if (temp_name_.empty()) {
    // A free name is taken at once; one in use (an earlier track, a link) is
    // replaced by way of a temporary name.
    const int linked = link_fd(as_fd(file_), dir_fd, name);
    if (linked == 0) {
      const int close_error = close_file(std::exchange(file_, kNoFile));
      if (close_error != 0) {
        ::unlinkat(dir_fd, name.c_str(), 0);  // nothing stood there before
      }
      return {identity_, close_error};
    }
    if (linked == EEXIST && !replace) {
      return {{}, kNameTaken};
    }
    const int error = linked != EEXIST ? linked
                                       : claim_temp_name(
                                             dir_fd,
                                             [this, dir_fd](const std::string& candidate) {
                                               return link_fd(as_fd(file_), dir_fd, candidate);
                                             },
                                             temp_name_);
    if (error != 0) {
      discard();
      return {{}, error};
    }
  }
  int error = file_ == kNoFile ? 0 : close_file(std::exchange(file_, kNoFile));
  if (error == 0) {
    error = rename_onto(dir_fd, temp_name_, name, replace);
  }
  if (error == kNameTaken) {
    return {{}, kNameTaken};
  }
  if (error != 0) {
    ::unlinkat(dir_fd, temp_name_.c_str(), 0);
  }
  forget_temp_file(dir_fd, temp_name_);
  temp_name_.clear();
  return {identity_, error};
}

void StagedFile::discard() {
  if (file_ != kNoFile) {
    close_file(std::exchange(file_, kNoFile));  // a file without a name is gone once closed
  }
  if (!temp_name_.empty()) {
    ::unlinkat(directory_->fd, temp_name_.c_str(), 0);
    forget_temp_file(directory_->fd, temp_name_);
    temp_name_.clear();
  }
}

}  // namespace tolvane
