#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/directory_posix.h"
#include "platform/file_io.h"
#include "platform/temp_name.h"

namespace tolvane {

const char kPathSeparator = '/';
const int kNameTaken = EEXIST;

namespace {

// What the run made under temporary names, removed by the one thread that takes a stop signal.
struct Made {
  std::shared_mutex gate;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards `names`
  // Whether a directory, so that files come first, its directory's descriptor, and its name.
  std::set<std::tuple<bool, int, std::string>> names;
};

// Never destroyed: a signal may come while the process exits.
Made& made() {
  static Made& state = *new Made;
  return state;
}

// Removes what the run made, and forgets it; true when nothing is left.
bool all_removed(Made& state) {
  const std::lock_guard<std::mutex> lock(state.mutex);
  for (auto entry = state.names.begin(); entry != state.names.end();) {
    const auto& [directory, dir_fd, name] = *entry;
    const bool gone =
        ::unlinkat(dir_fd, name.c_str(), directory ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
    entry = gone ? state.names.erase(entry) : std::next(entry);
  }
  return state.names.empty();
}

// Once nothing is being made or named, nothing is from now on, and what was made is removed. A
// drive that keeps a removed open file under a hidden name (NFS, ntfs-3g) lets go of it once its
// thread, whose writes now fail, closes it: so removing is tried again for a while.
void stop(int signal_number, const sigset_t& signals) {
  for (int other = 1; other < NSIG; ++other) {
    if (sigismember(&signals, other) == 1) {
      (void)std::signal(other, SIG_DFL);
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // a second signal ends the process at once
  Made& state = made();
  state.stopping = true;  // first, so that no new holder of the gate keeps it from the stop
  { const std::unique_lock<std::shared_mutex> gate(state.gate); }  // what is under way ends
  // No line of a track that fails from now on is shown.
  ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!all_removed(state) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The shell sees a process stopped by the signal: status 128 + its number.
  (void)std::raise(signal_number);
}

// Blocks the stop signals not ignored (nohup) for every thread, and starts the one that takes them.
void handle_stops() {
  static const sigset_t signals = [] {
    sigset_t caught;
    sigemptyset(&caught);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      struct sigaction previous {};
      if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
        sigaddset(&caught, signal_number);
      }
    }
    ::pthread_sigmask(SIG_BLOCK, &caught, nullptr);
    std::thread([caught] {
      int signal_number = 0;
      ::sigwait(&caught, &signal_number);
      stop(signal_number, caught);
    }).detach();
    // A run that ends while a stop cleans up ends by the stop's signal, not by its own end.
    (void)std::atexit([] {
      while (made().stopping) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
    return caught;
  }();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Notes what was just made, or forgets it once gone. Made, named and removed under the gate.
void remember_temp_file(int dir_fd, const std::string& name, bool directory) {
  const std::lock_guard<std::mutex> lock(made().mutex);
  made().names.emplace(directory, dir_fd, name);
}

void forget_temp_file(int dir_fd, const std::string& name) {
  const std::lock_guard<std::mutex> lock(made().mutex);
  made().names.erase({false, dir_fd, name});
  made().names.erase({true, dir_fd, name});
}

int as_fd(NativeFile file) {
  return static_cast<int>(file);
}

// O_NONBLOCK: a name turned into a FIFO since it was listed neither waits for a writer nor opens.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// From this size a track is sized first, so that no write has the drive write a new size.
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

// How a drive takes staged tracks, learnt once. With unnamed files (O_TMPFILE: local drives), a
// track has no name until it is linked in whole; elsewhere a temporary one in one of a few
// directories the run makes in the output directory, under names no one can guess, each opened
// once and used by its descriptor only, so that nothing planted there redirects a file. Creates
// there and names in the output directory do not wait for each other's locks (bench/output.md).
struct Staging {
  explicit Staging(int output) : out(output) {}
  ~Staging() {
    for (const auto& [fd, name] : dirs) {
      ::close(fd);
      ::unlinkat(out, name.c_str(), AT_REMOVEDIR);
      forget_temp_file(out, name);
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // The directory for the next file: one of 8, each made on its first use. Under the stop gate.
  OrError<int> next_dir() {
    const std::lock_guard<std::mutex> lock(mutex);
    const std::size_t index = next++ % 8;
    if (index < dirs.size()) {
      return {dirs[index].first, 0};
    }
    std::string name;
    // mkdir fails on anything that stands at the name, a link included.
    if (const int error = claim_temp_name(out, name, "", true, [this](auto& made) {
          return ::mkdirat(out, made.c_str(), 0700) == 0 ? 0 : errno;
        })) {
      return {-1, error};
    }
    const int fd = ::openat(out, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
    const int error = errno;
    if (fd < 0) {
      forget_temp_file(out, name);  // what stands there now is not the run's
      return {-1, error};
    }
    dirs.emplace_back(fd, std::move(name));
    return {fd, 0};
  }

  const int out;
  std::atomic<bool> unnamed{::access("/proc/self/fd", X_OK) == 0};
  std::atomic<bool> no_replace{true};
  std::mutex mutex;  // guards the rest
  std::size_t next = 0;
  std::vector<std::pair<int, std::string>> dirs;  // made and open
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
  // O_NONBLOCK: a FIFO does not wait for a writer. The type is checked on the open file itself.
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
  // A failure costs only the head start. One call reads ahead at most a window of the system's,
  // twice the usual for a file read in sequence: so a window at a time.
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
  for (std::size_t done = 0; done < size && !made().stopping;) {
    const ssize_t put = ::write(as_fd(file), data + done, size - done);
    if (put < 0 && errno != EINTR) {
      return errno;
    }
    done += put < 0 ? 0 : static_cast<std::size_t>(put);
  }
  return made().stopping ? ECANCELED : 0;
}

int close_file(NativeFile file) {
  // The descriptor is released even after EINTR: a retry could close another thread's.
  return ::close(as_fd(file)) == 0 || errno == EINTR ? 0 : errno;
}

std::string error_text(int error) {
  return std::strerror(error);
}

namespace {

// Names the open `fd` as `name` in the directory open as `dir_fd`, by the descriptor (Linux 6.10
// on) or else through /proc. Returns 0, EEXIST when anything, a link too, stands there, or the
// error.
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

// Renames `from` in `from_dir` to `to` in `to_dir`; without `replace`, EEXIST when anything stands
// at `to`: in one request where the drive takes RENAME_NOREPLACE, else after a look, safe as names
// are given one at a time.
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
  const std::shared_lock<std::shared_mutex> gate(made().gate);
  OrError<int> dir = made().stopping ? OrError<int>{-1, ECANCELED} : staging.next_dir();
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
  const std::shared_lock<std::shared_mutex> gate(made().gate);
  int error = made().stopping ? ECANCELED : 0;
  if (error == 0 && temp_name_.empty()) {
    // A free name is taken at once; one in use is replaced by way of a temporary name.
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
