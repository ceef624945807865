// What an open directory is on POSIX, shared by the POSIX platform files.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/file_io.h"

namespace tolvane {

/// How tracks are staged in an output directory (file_io_posix.cpp).
struct Staging;

/// One open directory: its entries are opened relative to its descriptor
/// (openat), and its listing is read from it, so a level of a walk holds
/// one descriptor, and a file waiting to be read holds its directory's.
struct PlatformDirectory {
  explicit PlatformDirectory(int descriptor, std::unique_ptr<Staging> staging_area);
  explicit PlatformDirectory(int descriptor);
  ~PlatformDirectory();
  PlatformDirectory(const PlatformDirectory&) = delete;
  PlatformDirectory& operator=(const PlatformDirectory&) = delete;

  const int fd;
  std::unique_ptr<Staging> staging;  // only for the output directory
};

/// Opens the subdirectory `name` of `parent`; a link to a directory is followed.
OrError<Directory> open_directory(const Directory& parent, const std::string& name);

/// The regular file open as `fd`, with its size and modification time now;
/// nothing when it is not one or the system would not say.
std::optional<InputFile> described(int fd);

}  // namespace tolvane
