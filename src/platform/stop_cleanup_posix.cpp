#include "platform/stop_cleanup_posix.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace tolvane {
namespace {

// Room for every file in flight at once, with a wide margin. The table is
// fixed and never allocated, so a signal handler can read it.
constexpr std::size_t kMaxTempFiles = 4096;
constexpr std::size_t kMaxNameSize = 128;  // a staging directory, a temporary name, a NUL

enum : int { kFree, kFilling, kInUse };

struct TempFile {
  std::atomic<int> state{kFree};
  std::atomic<int> dir_fd{-1};
  std::atomic<bool> directory{false};
  std::array<char, kMaxNameSize> name{};
};

std::array<TempFile, kMaxTempFiles> temp_files;
std::atomic<bool> stopping{false};

// Closes every descriptor but the console's and those of the directories
// that temporary files are in.
void close_all_but_directories() {
  std::array<int, 8> kept{};  // ascending
  std::size_t count = 0;
  for (TempFile& file : temp_files) {
    const int fd = file.dir_fd.load(std::memory_order_relaxed);
    if (file.state.load(std::memory_order_acquire) != kInUse || count == kept.size() ||
        std::find(kept.begin(), kept.begin() + count, fd) != kept.begin() + count) {
      continue;
    }
    std::size_t at = count++;
    for (; at > 0 && kept[at - 1] > fd; --at) {
      kept[at] = kept[at - 1];
    }
    kept[at] = fd;
  }
  unsigned from = 3;
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<unsigned>(kept[i]) > from) {
      ::close_range(from, static_cast<unsigned>(kept[i]) - 1, 0);
    }
    from = static_cast<unsigned>(kept[i]) + 1;
  }
  ::close_range(from, ~0U, 0);
}

// Async-signal-safe throughout: atomics that never lock, and system calls.
// A drive that keeps a removed file under a hidden name while it is open
// (NFS, many FUSE drives) lets go of it only once no descriptor holds it:
// so no thread stages another file, the console gets no line of a thread
// that fails from now on, every descriptor but the directories' is closed,
// and removing is tried again until the directories files were staged in
// are empty too. The signal stays blocked while the handler runs, so
// raising it again ends the process with the default action once the
// handler returns, and the shell sees a process stopped by it (status 128
// + the signal).
extern "C" void remove_temp_files_and_stop(int signal_number) {
  const int interrupted_errno = errno;  // the interrupted code's, given back
  stopping.store(true);
  ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
  close_all_but_directories();
  for (int pass = 0; pass < 500; ++pass) {
    bool left = false;
    for (const bool directories : {false, true}) {
      for (TempFile& file : temp_files) {
        if (file.state.load(std::memory_order_acquire) == kInUse &&
            file.directory.load(std::memory_order_relaxed) == directories &&
            ::unlinkat(file.dir_fd.load(std::memory_order_relaxed), file.name.data(),
                       directories ? AT_REMOVEDIR : 0) != 0 &&
            errno != ENOENT) {
          left = true;
        }
      }
    }
    if (!left) {
      break;
    }
    const struct timespec a_while { 0, 10000000 };
    ::nanosleep(&a_while, nullptr);
  }
  errno = interrupted_errno;
  (void)std::signal(signal_number, SIG_DFL);
  (void)std::raise(signal_number);
}

void install_stop_handlers() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = remove_temp_files_and_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

void remember_temp_file(int dir_fd, const std::string& name, bool directory) {
  static const bool installed = (install_stop_handlers(), true);
  (void)installed;
  while (stopping.load()) {
    ::pause();  // until the process ends
  }
  if (name.size() >= kMaxNameSize) {
    return;
  }
  for (TempFile& file : temp_files) {
    int expected = kFree;
    if (file.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
      file.dir_fd.store(dir_fd, std::memory_order_relaxed);
      file.directory.store(directory, std::memory_order_relaxed);
      std::memcpy(file.name.data(), name.c_str(), name.size() + 1);
      file.state.store(kInUse, std::memory_order_release);
      return;
    }
  }
}

void forget_temp_file(int dir_fd, const std::string& name) {
  for (TempFile& file : temp_files) {
    if (file.state.load(std::memory_order_acquire) == kInUse &&
        file.dir_fd.load(std::memory_order_relaxed) == dir_fd &&
        std::strcmp(file.name.data(), name.c_str()) == 0) {
      file.state.store(kFree, std::memory_order_release);
      return;
    }
  }
}

}  // namespace tolvane
