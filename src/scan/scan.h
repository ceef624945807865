#pragma once

#include <string>

namespace tolvane {

/// Walks `directory` depth-first and, for every file whose extension text (after the last '.', or
/// the whole name) is `extension`, extracts its track into `output_dir` and prints its line in walk
/// order, with up to `in_flight` requests at once. Names that begin with '.' are skipped; with
/// `recurse`, subdirectories are walked, each once. Returns 0, or the error that ends the walk.
int scan_directory(const std::string& directory, const std::string& extension,
                   const std::string& output_dir, bool recurse, unsigned in_flight);

}  // namespace tolvane
