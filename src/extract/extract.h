#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace tolvane {

enum class ExtractOutcome {
  kExtracted,    // the payload now stands, whole, at output_path
  kNoMusic,      // not a track container, not a regular file, or unreadable
  kWriteFailed,  // a track container whose payload could not be written
};

struct ExtractResult {
  ExtractOutcome outcome;
  std::string output_path;  // set for kExtracted and kWriteFailed
  std::string reason;       // why, for kWriteFailed
};

/// The output directory, open, and its path as the user gave it. An error here is every track's
/// write failure.
struct OutputDir {
  std::string path;
  OrError<Directory> directory;
};

/// The path of the file `name` in `output`, as the console shows it.
inline std::string output_path_of(const OutputDir& output, const std::string& name) {
  return output.path + kPathSeparator + name;
}

/// A payload's digest so far, in eight lanes that a core stirs side by side. The same bytes give
/// the same digest however they come in blocks, while each block but the last is a multiple of 64
/// bytes.
using PayloadDigest = std::array<std::uint64_t, 8>;

/// A track checked and copied, not yet under its name `file_name`.
struct StagedTrack {
  ExtractResult result;
  std::string file_name;
  StagedFile staged;
  std::uint64_t size;                   // of the payload copied
  std::optional<PayloadDigest> digest;  // made while copying where the file closes before naming
};

/// Stirs the next `size` bytes of a payload into `digest`.
void digest_bytes(PayloadDigest& digest, const char* bytes, std::size_t size);

/// A track name, `raw` bytes from a container, as UTF-8 text: as it is where it is UTF-8, also
/// where its field cut its last character off (then without it); otherwise as code page text.
std::string track_name_text(std::string_view raw);

/// A track name made a file name that stays in the output directory, the same everywhere: control
/// bytes and / \ : * ? " < > | become '_', and a device name ("con", "CON.x", "COM¹") gets a '_'.
std::string sanitize_track_name(std::string_view name);

/// Checks that `input` is a track container and copies its payload into a staged file in `output`,
/// then closes `input`. Names nothing, so that several run at once: TrackNames::publish names it.
StagedTrack extract_track(std::optional<InputFile> input, const OutputDir& output);

}  // namespace tolvane
