// What a run made under temporary names, and what becomes of it when a signal stops the run. Shared
// by the POSIX platform files.
#pragma once

#include <shared_mutex>
#include <string>

namespace tolvane {

/// Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE, unless ignored from the start (nohup), in this
/// thread and those it starts, and starts the one that waits for them. Before other threads.
void handle_stops();

/// Held shared while a temporary file or directory is made or named, and whole by a stop: it comes
/// before or after each, never during one.
std::shared_mutex& stop_gate();

/// Whether a stop has begun: nothing is made or named from then on.
bool stopping();

/// Notes the temporary file or `directory` `name` made in the directory open as `dir_fd`, for a
/// stop to remove; forgotten once gone.
void remember_temp_file(int dir_fd, const std::string& name, bool directory = false);
void forget_temp_file(int dir_fd, const std::string& name);

}  // namespace tolvane
