// Temporary names for what a run stages in the output directory, shared by the platform files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace tolvane {

/// A temporary name no one can guess ahead, dot-led so that a walk skips it, ending in `suffix`.
inline std::string temp_name(const char* suffix) {
  std::random_device random;
  const std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
  char text[17];
  (void)std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return std::string(".tolvanemusicextract-") + text + suffix;
}

}  // namespace tolvane
