#pragma once

#include <string>

namespace tolvane {

/// Walks `directory` depth-first, and for every file whose extension text (what follows the last
/// '.', or the whole name) is `extension`, extracts its track into `output_dir` and prints its line
/// in the order of the walk, with up to `in_flight` opens and reads at once. Names that begin with
/// '.' are skipped, and subdirectories walked when `recurse` is set, each at most once. Returns 0,
/// or the system's error code when `directory` could not be listed or a listing ended with an
/// error, which ends the walk.
int scan_directory(const std::string& directory, const std::string& extension,
                   const std::string& output_dir, bool recurse, unsigned in_flight);

}  // namespace tolvane
