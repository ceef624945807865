#include "platform/stop_cleanup_posix.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tolvane {
namespace {

using Names = std::set<std::pair<int, std::string>>;  // directory descriptor, name

struct Made {
  std::shared_mutex gate;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards the names
  Names files;
  Names directories;
};

// Never destroyed: a signal may come while the process exits.
Made& made() {
  static Made& state = *new Made;
  return state;
}

// Removes what `noted` names, and forgets it; true when nothing is left.
bool removed(Names& noted, int flags) {
  for (auto name = noted.begin(); name != noted.end();) {
    const bool gone = ::unlinkat(name->first, name->second.c_str(), flags) == 0 || errno == ENOENT;
    name = gone ? noted.erase(name) : std::next(name);
  }
  return noted.empty();
}

// In ordinary code, on the thread that waits for `signal_number`: once no
// file or directory is being made or named, none is from now on, and what
// was made is removed. A drive that keeps a removed file under a hidden name
// while it is open (NFS, ntfs-3g) lets go of it once its thread, whose
// writes now fail, closes it, so removing is tried again for a while.
[[noreturn]] void stop(int signal_number, const sigset_t& signals) {
  // A second signal ends the process at once, by its default action.
  for (int other = 1; other < NSIG; ++other) {
    if (sigismember(&signals, other) == 1) {
      (void)std::signal(other, SIG_DFL);
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  Made& state = made();
  {
    const std::unique_lock<std::shared_mutex> gate(state.gate);
    state.stopping = true;
  }
  // No line of a track that fails from now on is shown.
  ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    bool all_gone = false;
    {
      const std::lock_guard<std::mutex> lock(state.mutex);
      const bool files_gone = removed(state.files, 0);
      all_gone = removed(state.directories, AT_REMOVEDIR) && files_gone;
    }
    if (all_gone || std::chrono::steady_clock::now() > deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The shell sees a process stopped by the signal: status 128 + its number.
  std::raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace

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
    return caught;
  }();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

std::shared_mutex& stop_gate() {
  return made().gate;
}

bool stopping() {
  return made().stopping;
}

void remember_temp_file(int dir_fd, const std::string& name, bool directory) {
  Made& state = made();
  const std::lock_guard<std::mutex> lock(state.mutex);
  (directory ? state.directories : state.files).emplace(dir_fd, name);
}

void forget_temp_file(int dir_fd, const std::string& name) {
  Made& state = made();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.files.erase({dir_fd, name});
  state.directories.erase({dir_fd, name});
}

}  // namespace tolvane
