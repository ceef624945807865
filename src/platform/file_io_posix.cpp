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
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/directory_posix.h"
#include "platform/file_io.h"
#include "platform/temp_name.h"

namespace tolvane {

const char kPathSeparator = '/';
const int kNameTaken = EEXIST;

namespace {

// What the run made under temporary names, removed at the end, or at a stop signal.
struct Made {
  std::shared_mutex gate;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards `names`
  // By whether a directory, so that files come first, its directory's descriptor and its name: the
  // path the console shows.
  std::map<std::tuple<bool, int, std::string>, std::string> names;
};

// Never destroyed: a signal may come while the process exits.
Made& made() {
  static Made& state = *new Made;
  return state;
}

// Removes what the run made in the directories open as `dir_fds` (all where empty), and forgets it;
// tried again for a while where a drive keeps a removed open file under a hidden name until it is
// closed (NFS, ntfs-3g). Returns a line for each that stays.
std::string removed(Made& state, const std::vector<int>& dir_fds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const std::lock_guard<std::mutex> lock(state.mutex);
  std::string lines;
  for (auto entry = state.names.begin(); entry != state.names.end();) {
    const auto& [directory, dir_fd, name] = entry->first;
    if (!dir_fds.empty() && std::find(dir_fds.begin(), dir_fds.end(), dir_fd) == dir_fds.end()) {
      ++entry;
      continue;
    }
    const int flags = directory ? AT_REMOVEDIR : 0;
    int error = ::unlinkat(dir_fd, name.c_str(), flags) == 0 ? 0 : errno;
    while ((error == EBUSY || error == ENOTEMPTY) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      error = ::unlinkat(dir_fd, name.c_str(), flags) == 0 ? 0 : errno;
    }
    // Gone, or what stands there now is of another kind: someone else's, not to be removed.
    if (error != 0 && error != ENOENT && error != (directory ? ENOTDIR : EISDIR)) {
      lines += std::string("Could not remove the temporary ") + (directory ? "folder " : "file ") +
               quoted_path(entry->second) + ": " + error_text(error) + "\n";
    }
    entry = state.names.erase(entry);
  }
  return lines;
}

// Once nothing is being made or named, nothing is from now on, and what was made is removed; the
// console then says only what stays.
void stop(int signal_number, const sigset_t& signals) {
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // a second signal ends the process at once
  Made& state = made();
  state.stopping = true;  // first, so that no new holder of the gate keeps it from the stop
  const int console = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  {
    // What is under way ends; no line of a track that fails from now on is shown.
    const std::unique_lock<std::shared_mutex> gate(state.gate);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  const std::string lines = removed(state, {});
  if (!lines.empty()) {
    (void)!::write(console, lines.data(), lines.size());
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

void forget_temp_file(int dir_fd, const std::string& name) {
  const std::lock_guard<std::mutex> lock(made().mutex);
  made().names.erase({false, dir_fd, name});
  made().names.erase({true, dir_fd, name});
}

int as_fd(NativeFile file) {
  return static_cast<int>(file);
}

// Has `make` make a file or `directory` under a fresh temporary name ending in `suffix` in the
// directory open as `dir_fd`, shown as `shown_dir`, noted to be removed. Returns 0 or the error.
// Made, named and removed under the gate.
template <typename Make>
int claim_temp_name(int dir_fd, const std::string& shown_dir, std::string& name, const char* suffix,
                    bool directory, Make make) {
  name = temp_name(suffix);
  const int error = make(name);
  if (error == 0) {
    const std::lock_guard<std::mutex> lock(made().mutex);
    made().names.try_emplace({directory, dir_fd, name}, shown_dir + kPathSeparator + name);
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
// What could not be removed at once is tried again at the end, and said if it stays.
struct Staging {
  Staging(int output, std::string shown) : out(output), path(std::move(shown)) {}
  ~Staging() {
    std::vector<int> fds{out};
    std::transform(dirs.begin(), dirs.end(), std::back_inserter(fds),
                   [](const auto& dir) { return dir.first; });
    print(removed(made(), fds));
    for (const auto& dir : dirs) {
      ::close(dir.first);
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // The next file's directory and its path as shown: one of 8, made on first use. Under the gate.
  OrError<std::pair<int, std::string>> next_dir() {
    const std::lock_guard<std::mutex> lock(mutex);
    const std::size_t index = next++ % 8;
    if (index < dirs.size()) {
      return {dirs[index], 0};
    }
    std::string name;
    // mkdir fails on anything that stands at the name, a link included.
    if (const int error = claim_temp_name(out, path, name, "", true, [this](auto& made) {
          return ::mkdirat(out, made.c_str(), 0700) == 0 ? 0 : errno;
        })) {
      return {{}, error};
    }
    // Not opened (no descriptor left, a link put there): removed at the end if it is still ours.
    const int fd = ::openat(out, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
    if (fd < 0) {
      return {{}, errno};
    }
    return {dirs.emplace_back(fd, path + kPathSeparator + name), 0};
  }

  const int out;
  const std::string path;  // as the console shows it
  std::atomic<bool> unnamed{::access("/proc/self/fd", X_OK) == 0};
  std::atomic<bool> no_replace{true};
  std::atomic<bool> links{true};
  std::mutex mutex;  // guards the rest
  std::size_t next = 0;
  std::vector<std::pair<int, std::string>> dirs;  // made and open, and their paths as shown
};

std::optional<InputFile> described(NativeFile file) {
  struct stat info {};
  if (::fstat(as_fd(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return InputFile{
      file, static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

PlatformDirectory::PlatformDirectory(int descriptor, const std::string* output)
    : fd(descriptor), staging(output ? std::make_unique<Staging>(descriptor, *output) : nullptr) {}

PlatformDirectory::~PlatformDirectory() {
  staging.reset();  // removes its directories from this one
  ::close(fd);
}

OrError<Directory> directory_of(int fd, const std::string* output) {
  if (fd < 0) {
    return {{}, errno};
  }
  return {std::make_shared<const PlatformDirectory>(fd, output), 0};
}

OrError<Directory> open_directory(const std::string& path) {
  return directory_of(::open(path.c_str(), kDirectoryFlags));
}

OrError<Directory> open_output_directory(const std::string& path) {
  handle_stops();
  return directory_of(::open(path.c_str(), kDirectoryFlags), &path);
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

void read_ahead(const InputFile& input, bool to_end) {
  // A failure costs only the head start. One call reads ahead at most a window of the system's,
  // twice the usual for a file read in sequence: so a window at a time.
  const int fd = as_fd(input.file);
  constexpr std::uint64_t kWindow = std::uint64_t{256} * 1024;
  const std::uint64_t end = std::min(input.size, kReadAheadBound);
  const auto hint = [fd, end](std::uint64_t offset) {
    if (offset < end) {
      (void)::posix_fadvise(fd, static_cast<off_t>(offset), kWindow, POSIX_FADV_WILLNEED);
    }
  };
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (!to_end) {
    for (std::uint64_t offset = 0; offset < end; offset += kWindow) {
      hint(offset);
    }
    return;
  }
  // Each window waited for by a read into nothing (a hint may be dropped), the next few asked for;
  // the last few not waited for, so the next file's requests queue behind them.
  constexpr std::uint64_t kLead = 4 * kWindow;
  const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (std::uint64_t offset = 0; offset < kLead; offset += kWindow) {
    hint(offset);
  }
  for (std::uint64_t offset = 0; nothing >= 0 && offset + kLead < end; offset += kWindow) {
    hint(offset + kLead);
    auto from = static_cast<off_t>(offset);
    if (::sendfile(nothing, fd, &from, kWindow) < static_cast<ssize_t>(kWindow)) {
      break;
    }
  }
  if (nothing >= 0) {
    ::close(nothing);
  }
}

std::optional<InputFile> stream_of(const InputFile& input) {
  // Its last byte in memory, so mostly is the rest: there is nothing to wait for.
  char last = 0;
  iovec into{&last, 1};
  const int fd =
      input.size < kLongStream || ::preadv2(as_fd(input.file), &into, 1,
                                            static_cast<off_t>(input.size - 1), RWF_NOWAIT) == 1
          ? -1
          : ::fcntl(as_fd(input.file), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? std::nullopt : std::optional(InputFile{fd, input.size, input.modified});
}

std::optional<FileIdentity> identity_at(const Directory& directory, const std::string& name) {
  struct stat info {};
  if (!directory || ::fstatat(directory->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.st_dev, info.st_ino};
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

// Renames the temporary `from` in `from_dir` to `to` in `to_dir`, and forgets `from` once it is
// gone. Without `replace`, EEXIST when anything stands at `to`: in one request where the drive
// takes RENAME_NOREPLACE, else by a hard link, which fails on anything there and leaves `from` to
// remove; where a drive has neither (learnt once), after a look, which another program may beat.
int rename_onto(Staging& staging, int from_dir, const std::string& from, int to_dir,
                const std::string& to, bool replace) {
  int error = -1;  // not yet tried
  if (!replace && staging.no_replace) {
    error =
        ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    staging.no_replace = error != EINVAL && error != ENOSYS;
    error = staging.no_replace ? error : -1;
  }
  if (!replace && error == -1 && staging.links) {
    error = ::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0 ? 0 : errno;
    staging.links = error != EPERM && error != EOPNOTSUPP && error != ENOSYS;
    if (staging.links) {
      return error;
    }
    error = -1;
  }
  struct stat existing {};
  if (error == -1) {
    error = !replace && ::fstatat(to_dir, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
            : ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0                  ? 0
                                                                                           : errno;
  }
  if (error == 0) {
    forget_temp_file(from_dir, from);
  }
  return error;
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
      if (size >= kLongTrack) {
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
  auto [dir, error] =
      made().stopping ? OrError<std::pair<int, std::string>>{{}, ECANCELED} : staging.next_dir();
  int fd = -1;
  std::string name;
  // O_EXCL also fails on a link, so nothing is ever written through one.
  const auto create = [&fd, dir_fd = dir.first](const std::string& temp) {
    fd = ::openat(dir_fd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    return fd >= 0 ? 0 : errno;
  };
  if (error == 0) {
    error = claim_temp_name(dir.first, dir.second, name, ".tmp", false, create);
  }
  if (error != 0) {
    return {{}, error};
  }
  return staged({fd, output, dir.first, std::move(name)});
}

NativeFile StagedFile::reopen() const {
  return ::openat(temp_dir_, temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool StagedFile::closes_before_naming() const {
  return !temp_name_.empty();
}

int StagedFile::close() {
  if (file_ == kNoFile) {
    discard();  // named by a hard link: the temporary name it left goes now
    return 0;
  }
  const int error = close_file(std::exchange(file_, kNoFile));
  if (error != 0) {
    discard();
  }
  return error;
}

std::shared_lock<std::shared_mutex> hold_stop() {
  return std::shared_lock<std::shared_mutex>(made().gate);
}

OrError<FileIdentity> StagedFile::publish(const std::string& name, bool replace) {
  const int out = directory_->fd;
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
      error = claim_temp_name(
          out, directory_->staging->path, temp_name_, ".tmp", false,
          [this, out](const std::string& temp) { return link_fd(as_fd(file_), out, temp); });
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
  // A hard link leaves the temporary name to close(), off the thread that names tracks.
  const Staging& staging = *directory_->staging;
  if (replace || staging.no_replace || !staging.links) {
    temp_name_.clear();
  }
  return {identity_, 0};
}

void StagedFile::discard() {
  if (file_ != kNoFile) {
    close_file(std::exchange(file_, kNoFile));  // a file without a name is gone once closed
  }
  if (!temp_name_.empty()) {
    // What cannot be removed now stays noted, to be tried again at the end.
    if (::unlinkat(temp_dir_, temp_name_.c_str(), 0) == 0 || errno == ENOENT) {
      forget_temp_file(temp_dir_, temp_name_);
    }
    temp_name_.clear();
  }
}

}  // namespace tolvane
