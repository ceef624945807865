// What an open directory is on POSIX, shared by the POSIX platform files.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/file_io.h"

namespace tolvane {

/// How tracks are staged in an output directory (file_io_posix.cpp).
struct Staging;

/// One open directory: its entries are opened, and its listing read, by its descriptor.
struct PlatformDirectory {
  PlatformDirectory(int descriptor, bool output);
  ~PlatformDirectory();
  PlatformDirectory(const PlatformDirectory&) = delete;
  PlatformDirectory& operator=(const PlatformDirectory&) = delete;

  const int fd;
  std::unique_ptr<Staging> staging;  // only for the output directory
};

/// The directory open as `fd`, to stage tracks in where `output`; errno's error where `fd` is -1.
OrError<Directory> directory_of(int fd, bool output = false);

/// Opens the subdirectory `name` of `parent`; a link to a directory is followed.
OrError<Directory> open_directory(const Directory& parent, const std::string& name);

/// The regular file open as `fd`, with its size and modification time now; else nothing.
std::optional<InputFile> described(int fd);

}  // namespace tolvane
