// What an open directory is on POSIX, shared by the POSIX platform files.
#pragma once

#include <memory>
#include <string>

#include <fcntl.h>

#include "platform/file_io.h"

namespace tolvane {

/// How tracks are staged in an output directory (file_io_posix.cpp).
struct Staging;

/// How a directory is opened. O_NONBLOCK: a name turned into a FIFO since it was listed neither
/// waits for a writer nor opens.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

/// One open directory: its entries are opened, and its listing read, by its descriptor.
struct PlatformDirectory {
  PlatformDirectory(int descriptor, const std::string* output);
  ~PlatformDirectory();
  PlatformDirectory(const PlatformDirectory&) = delete;
  PlatformDirectory& operator=(const PlatformDirectory&) = delete;

  const int fd;
  std::unique_ptr<Staging> staging;  // only for the output directory
};

/// The directory open as `fd`, to stage tracks in where `output`, its path as the console shows it;
/// errno's error where `fd` is -1.
OrError<Directory> directory_of(int fd, const std::string* output = nullptr);

/// Opens the subdirectory `name` of `parent`; a link to a directory is followed.
OrError<Directory> open_directory(const Directory& parent, const std::string& name);

}  // namespace tolvane
