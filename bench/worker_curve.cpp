// worker_curve IN_FLIGHT IN OUT: one walk of IN into OUT exactly as the tool
// runs it, but with IN_FLIGHT opens and reads at once, for the benchmark's
// curve of time against that number (bench/run.py curve). The tool itself
// has no such setting.
#include <cstdlib>
#include <string>

#include "scan/scan.h"

int main(int argc, char* argv[]) {
  if (argc != 4) {
    return 2;
  }
  const auto in_flight = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  return tolvane::scan_directory(argv[2], "bin", argv[3], true, in_flight) == 0 ? 0 : 1;
}
