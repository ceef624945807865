// What an open directory is on Windows, shared by the Windows platform files.
#pragma once

#include <string>

#include <windows.h>

#include "platform/file_io.h"
#include "platform/win32_text.h"

namespace tolvane {

/// The directory's extended-length path, without a trailing separator: with names joined exactly as
/// listed, the system parses none of them again, and no length limit applies.
struct PlatformDirectory {
  std::wstring path;

  /// The system's path of the entry `name`.
  std::wstring entry(const std::string& name) const { return path + L"\\" + to_wide(name); }
};

/// Marks the open `file` to be deleted as it closes, or unmarks it; returns 0 or the error.
int set_delete_on_close(HANDLE file, bool remove);

/// What a file or directory is, however reached: volume serial number and file index.
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info);

}  // namespace tolvane
