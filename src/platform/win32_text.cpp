/*
 * Converts between UTF-8 and UTF-16 with the Win32 conversion calls, each made twice: first with
 * no buffer to learn the length, then to fill a string of exactly that length. Track-name bytes
 * that are not UTF-8 go through the ANSI code page to UTF-16 and then to UTF-8, and a named
 * directory is resolved to its extended-length form.
 */
#include "platform/win32_text.h"

#include <windows.h>

#include "platform/utf8.h"

namespace tolvane {
namespace {

bool starts_with(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// `full_path`, absolute as GetFullPathNameW gives it, in its extended-length form (not a device's).
std::wstring extended_length_path(std::wstring_view full_path) {
  // Paths already in extended form, and device paths, pass through unchanged.
  if (starts_with(full_path, L"\\\\?\\") || starts_with(full_path, L"\\\\.\\")) {
    return std::wstring(full_path);
  }
  if (starts_with(full_path, L"\\\\")) {
    // A UNC path \\server\share becomes \\?\UNC\server\share, dropping its two leading separators.
    return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
  }
  return L"\\\\?\\" + std::wstring(full_path);
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string code_page_text(std::string_view raw) {
  const auto size = static_cast<int>(raw.size());
  if (size == 0) {
    return {};
  }
  const int length = MultiByteToWideChar(CP_ACP, 0, raw.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, raw.data(), size, wide.data(), length);
  return to_utf8(wide);
}

std::optional<std::wstring> resolve_directory(const std::string& path) {
  std::wstring wide = to_wide(path);
  // An empty path fails as not found.
  if (wide.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::wstring resolved;
  if (starts_with(wide, L"\\\\?\\")) {
    resolved = std::move(wide);
  } else {
    // GetFullPathNameW folds ".", ".." and doubled separators, which the extended form keeps.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
      return std::nullopt;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // A length not below `needed` means the buffer was too small, so the path fails rather than
    // being used cut short.
    if (length == 0 || length >= needed) {
      return std::nullopt;
    }
    full.resize(length);
    resolved = extended_length_path(full);
  }
  // Names are joined with a separator of their own; a drive's root becomes "\\?\C:" until then.
  while (resolved.size() > 4 && resolved.back() == L'\\') {
    resolved.pop_back();
  }
  return resolved;
}

}  // namespace tolvane
