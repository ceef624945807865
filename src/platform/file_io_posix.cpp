#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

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

// O_NONBLOCK: should the name have turned into a FIFO since it was listed, the open neither waits
// for a writer nor succeeds (O_DIRECTORY).
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// From this many bytes a track takes so many writes that it pays to size it first: no write then
// lengthens it, which would have the drive write its size.
constexpr std::uint64_t kLongFile = std::uint64_t{1} << 20;

// Has `make` make a file or `directory` under a fresh temporary name ending in `suffix` in the
// directory open as `dir_fd`, noted for a stop to remove. Returns 0 or the error. Under the gate.
template <typename Make>
int claim_temp_name(int dir_fd, std::string& name, const char* suffix, bool directory, Make make) {
  name = temp_name(suffix);
  const int error = make(name);
  if (error == 0) {
    remember_temp_file(dir_fd, name, directory);
  } else {
    name.clear();  // not ours
  }
  return error;
}

}  // namespace

// How a drive takes the tracks staged in it, learnt on it once. Where it has unnamed files
// (O_TMPFILE: local drives), a track has no name until it is linked in whole. Elsewhere it has a
// temporary one in one of a few directories the run makes in the output directory, under names no
// one can guess, each opened once and used only by its descriptor: nothing planted in the output
// directory redirects a file. Creating takes the lock of the directory a file is made in, as
// naming takes the output directory's: apart, neither waits for the other (bench/output.md).
struct Staging {
  explicit Staging(int output) : out(output) { dir_fds.fill(-1); }
  ~Staging() {
    for (std::size_t index = 0; index < dir_fds.size(); ++index) {
      if (dir_fds[index] >= 0) {
        ::close(dir_fds[index]);
        ::unlinkat(out, dir_names[index].c_str(), AT_REMOVEDIR);
        forget_temp_file(out, dir_names[index]);
      }
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // The directory for the next file, made on its first use. Under the stop gate.
  OrError<int> next_dir() {
    const std::lock_guard<std::mutex> lock(mutex);
    const std::size_t index = next++ % dir_fds.size();
    std::string& name = dir_names[index];
    // mkdir fails on anything that stands at the name, a link included.
    const int error =
        dir_fds[index] >= 0 ? 0 : claim_temp_name(out, name, "", true, [this](auto& made) {
          return ::mkdirat(out, made.c_str(), 0700) == 0 ? 0 : errno;
        });
    if (error == 0 && dir_fds[index] < 0) {
      dir_fds[index] = ::openat(out, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
      if (dir_fds[index] < 0) {
        const int open_error = errno;
        ::unlinkat(out, name.c_str(), AT_REMOVEDIR);
        forget_temp_file(out, name);
        return {-1, open_error};
      }
    }
    return {dir_fds[index], error};
  }

  const int out;
  std::atomic<bool> unnamed{::access("/proc/self/fd", X_OK) == 0};
  std::atomic<bool> no_replace{true};
  std::mutex mutex;  // guards the rest
  std::size_t next = 0;
  std::array<int, 8> dir_fds{};
  std::array<std::string, 8> dir_names{};
};

std::optional<InputFile> described(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return InputFile{
      fd, static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

PlatformDirectory::PlatformDirectory(int descriptor, bool output)
    : fd(descriptor), staging(output ? std::make_unique<Staging>(descriptor) : nullptr) {}

PlatformDirectory::~PlatformDirectory() {
  staging.reset();  // removes its directories from this one
  ::close(fd);
}

OrError<Directory> directory_of(int fd, bool output) {
  if (fd < 0) {
    return {{}, errno};
  }
  return {std::make_shared<const PlatformDirectory>(fd, output), 0};
}

OrError<Directory> open_directory(const std::string& path) {
  return directory_of(::open(path.c_str(), kDirectoryFlags));
}

OrError<Directory> open_output_directory(const std::string& path) {
  return directory_of(::open(path.c_str(), kDirectoryFlags), true);
}

OrError<Directory> open_directory(const Directory& parent, const std::string& name) {
  return directory_of(::openat(parent->fd, name.c_str(), kDirectoryFlags));
}

std::size_t prepare_for_threads(std::size_t wanted) {
  // A heap for each thread would hold freed memory of its own.
  (void)::mallopt(M_ARENA_MAX, 1);
  struct rlimit limit {};
  const bool known = ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
  const struct rlimit raised { limit.rlim_max, limit.rlim_max };
  const rlim_t open_files =
      known && ::setrlimit(RLIMIT_NOFILE, &raised) == 0 ? raised.rlim_cur : limit.rlim_cur;
  const auto room = static_cast<std::size_t>(std::min<rlim_t>(wanted, open_files));
  // The table of descriptors grows now, by taking its last one for a moment, before the first
  // thread starts: grown while threads share it, each doubling waits for every processor.
  const int any = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int last =
      any < 0 || room == 0 ? -1 : ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(room) - 1);
  for (const int fd : {any, last}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  handle_stops();
  return room;
}

std::optional<InputFile> open_regular_file(const Directory& directory, const std::string& name) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The type of the open file is
  // checked, so the name cannot be swapped meanwhile.
  const int fd = !directory ? -1
                            : ::openat(directory->fd, name.c_str(),
                                       O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  std::optional<InputFile> input = fd < 0 ? std::nullopt : described(fd);
  if (fd >= 0 && !input) {
    ::close(fd);
  }
  return input;
}

void read_ahead(const InputFile& input) {
  // A failure costs nothing but the head start. One call reads ahead one of the system's read-ahead
  // windows at most, twice the usual for a file read in sequence, so the file is asked for a window
  // at a time.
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
    if (got == 0 || (got < 0 && errno != EINTR)) {
      return {done, got < 0 ? errno : 0};
    }
    done += got < 0 ? 0 : static_cast<std::size_t>(got);
  }
  return {done, 0};
}

int write_all(NativeFile file, const char* data, std::size_t size) {
  // After a stop, a copy ends at its next block and lets go of its file.
  for (std::size_t done = 0; done < size && !stopping();) {
    const ssize_t put = ::write(as_fd(file), data + done, size - done);
    if (put < 0 && errno != EINTR) {
      return errno;
    }
    done += put < 0 ? 0 : static_cast<std::size_t>(put);
  }
  return stopping() ? ECANCELED : 0;
}

int close_file(NativeFile file) {
  // On Linux the descriptor is released even when close reports EINTR, so a retry could close
  // somebody else's descriptor.
  return ::close(as_fd(file)) == 0 || errno == EINTR ? 0 : errno;
}

std::string error_text(int error) {
  return std::strerror(error);
}

namespace {

// Names the open `fd` as `name` in the directory open as `dir_fd`: by the descriptor itself where
// the kernel lets its opener (Linux 6.10 on), else through /proc. Returns 0, EEXIST when anything,
// a link included, stands at `name`, or the error.
int link_fd(int fd, int dir_fd, const std::string& name) {
  if (::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno != ENOENT) {
    return errno;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Renames `from` in the directory open as `from_dir` to `to` in `to_dir`; without `replace`, EEXIST
// when anything stands at `to`: in one request where the drive takes RENAME_NOREPLACE, else, once
// it has refused it, after a look, which is safe as names are given one at a time.
int rename_onto(Staging& staging, int from_dir, const std::string& from, int to_dir,
                const std::string& to, bool replace) {
  if (!replace && staging.no_replace) {
    const bool renamed =
        ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0;
    if (renamed || (errno != EINVAL && errno != ENOSYS)) {
      return renamed ? 0 : errno;
    }
    staging.no_replace = false;
  }
  struct stat existing {};
  if (!replace && ::fstatat(to_dir, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

OrError<StagedFile> StagedFile::staged(StagedFile file) {
  struct stat info {};
  if (::fstat(as_fd(file.file_), &info) != 0) {
    return {{}, errno};  // read before the file is discarded, on the way out
  }
  file.identity_ = FileIdentity{info.st_dev, info.st_ino};
  return {std::move(file), 0};
}

OrError<StagedFile> StagedFile::create(const Directory& output, std::uint64_t size) {
  Staging& staging = *output->staging;
  if (staging.unnamed) {
    // Read and write: a track of a name already written is compared with it.
    const int fd = ::openat(output->fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (size >= kLongFile) {
        (void)::ftruncate(fd, static_cast<off_t>(size));  // only a hint, that costs no request here
      }
      return staged({fd, output, -1, {}});
    }
    if (errno != EOPNOTSUPP && errno != EISDIR) {
      return {{}, errno};
    }
    staging.unnamed = false;
  }
  const std::shared_lock<std::shared_mutex> gate(stop_gate());
  OrError<int> dir = stopping() ? OrError<int>{-1, ECANCELED} : staging.next_dir();
  int fd = -1;
  std::string name;
  // O_EXCL also fails on a link, so nothing is ever written through one.
  const auto create = [&fd, &dir](const std::string& temp) {
    fd = ::openat(dir.value, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    return fd >= 0 ? 0 : errno;
  };
  if (dir.error == 0) {
    dir.error = claim_temp_name(dir.value, name, ".tmp", false, create);
  }
  if (dir.error != 0) {
    return {{}, dir.error};
  }
  return staged({fd, output, dir.value, std::move(name)});
}

NativeFile StagedFile::native() {
  if (file_ == kNoFile && !temp_name_.empty()) {
    file_ = ::openat(temp_dir_, temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  return file_;
}

bool StagedFile::closes_before_naming() const {
  return !temp_name_.empty();
}

int StagedFile::close() {
  const int error = close_file(std::exchange(file_, kNoFile));
  if (error != 0) {
    discard();
  }
  return error;
}

OrError<FileIdentity> StagedFile::publish(const std::string& name, bool replace) {
  const int out = directory_->fd;
  const std::shared_lock<std::shared_mutex> gate(stop_gate());
  int error = stopping() ? ECANCELED : 0;
  if (error == 0 && temp_name_.empty()) {
    // A free name is taken at once; one in use (an earlier track, a link) is replaced by way of a
    // temporary name.
    error = link_fd(as_fd(file_), out, name);
    if (error == 0) {
      error = close_file(std::exchange(file_, kNoFile));
      if (error == 0) {
        return {identity_, 0};
      }
      ::unlinkat(out, name.c_str(), 0);  // nothing stood there before
    } else if (error == EEXIST && replace) {
      temp_dir_ = out;
      error = claim_temp_name(out, temp_name_, ".tmp", false, [this, out](const std::string& temp) {
        return link_fd(as_fd(file_), out, temp);
      });
    }
  }
  if (error == 0 && file_ != kNoFile) {
    error = close_file(std::exchange(file_, kNoFile));
  }
  if (error == 0) {
    error = rename_onto(*directory_->staging, temp_dir_, temp_name_, out, name, replace);
  }
  if (error == kNameTaken && !replace) {
    return {{}, kNameTaken};
  }
  if (error != 0) {
    discard();
    return {{}, error};
  }
  forget_temp_file(temp_dir_, temp_name_);
  temp_name_.clear();
  return {identity_, 0};
}

void StagedFile::discard() {
  if (file_ != kNoFile) {
    close_file(std::exchange(file_, kNoFile));  // a file without a name is gone once closed
  }
  if (!temp_name_.empty()) {
    ::unlinkat(temp_dir_, temp_name_.c_str(), 0);
    forget_temp_file(temp_dir_, temp_name_);
    temp_name_.clear();
  }
}

}  // namespace tolvane
