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
#include <tuple>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tolvane {
namespace {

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
  for (auto made = state.names.begin(); made != state.names.end();) {
    const auto& [directory, dir_fd, name] = *made;
    const bool gone =
        ::unlinkat(dir_fd, name.c_str(), directory ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
    made = gone ? state.names.erase(made) : std::next(made);
  }
  return state.names.empty();
}

// In ordinary code, on the thread that took `signal_number`. Once nothing is being made or named,
// nothing is from now on, and what was made is removed. A drive that keeps a removed file under a
// hidden name while it is open (NFS, ntfs-3g) lets go of it once its thread, whose writes now
// fail, closes it: so removing is tried again for a while.
[[noreturn]] void stop(int signal_number, const sigset_t& signals) {
  for (int other = 1; other < NSIG; ++other) {
    if (sigismember(&signals, other) == 1) {
      (void)std::signal(other, SIG_DFL);
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // a second signal ends the process at once
  Made& state = made();
  {
    const std::unique_lock<std::shared_mutex> gate(state.gate);
    state.stopping = true;
  }
  // No line of a track that fails from now on is shown.
  ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!all_removed(state) && std::chrono::steady_clock::now() < deadline) {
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
  const std::lock_guard<std::mutex> lock(made().mutex);
  made().names.emplace(directory, dir_fd, name);
}

void forget_temp_file(int dir_fd, const std::string& name) {
  const std::lock_guard<std::mutex> lock(made().mutex);
  made().names.erase({false, dir_fd, name});
  made().names.erase({true, dir_fd, name});
}

}  // namespace tolvane
