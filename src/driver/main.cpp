// tolvanemusicextract IN OUT: writes the track of every track container found under IN to OUT as a
// .wav file. The exit status is 0 on every path; the console text tells how the run went.
#include <string>
#include <vector>

#include "platform/console.h"
#include "scan/scan.h"
#include "version.h"

namespace {

constexpr const char* kTrackExtension = "bin";

// Opens, reads and closes in flight at once: enough to hide a share's round trips.
constexpr unsigned kInFlight = 32;

}  // namespace

int main(int argc, char* argv[]) {
  tolvane::print(std::string("Tolvane Music Extractor ") + tolvane::kVersion + "\nBy Darnwick\n");
  const std::vector<std::string> args = tolvane::command_line_arguments(argc, argv);
  if (args.size() != 3) {
    tolvane::print("Usage: tolvanemusicextract.exe <input dir> <output dir>\n");
  } else {
    const bool recurse = true;
    const int result =
        tolvane::scan_directory(args[1], kTrackExtension, args[2], recurse, kInFlight);
    tolvane::print(result == 0 ? "Extraction done!\nBy Darnwick.\n"
                               : "Error while opening directory.\n");
  }
  tolvane::keep_console_open();
  return 0;
}
