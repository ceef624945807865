#include <array>
#include <cstddef>
#include <string_view>

#include <windows.h>

#include "platform/dir_listing.h"
#include "platform/directory_win32.h"
#include "platform/win32_text.h"

namespace tolvane {

struct ListingState {
  HANDLE directory;
  bool listed;  // the system has delivered records
};

namespace {

OrError<Listing> listing_of(OrError<Directory> opened) {
  if (opened.error != 0) {
    return {{}, opened.error};
  }
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory, links and junctions followed. A drive's root,
  // "\\?\C:", needs its separator back: without it, it is the volume.
  const std::wstring& path = opened.value->path;
  const HANDLE directory =
      CreateFileW((path.back() == L':' ? path + L"\\" : path).c_str(), FILE_LIST_DIRECTORY,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return {{}, error != 0 ? static_cast<int>(error) : ERROR_PATH_NOT_FOUND};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const std::optional<DirIdentity> identity = GetFileInformationByHandle(directory, &info) != 0
                                                  ? std::optional(identity_of(info))
                                                  : std::nullopt;
  auto* state = new ListingState{directory, false};
  return {{std::unique_ptr<ListingState, ListingCloser>(state), std::move(opened.value), identity},
          0};
}

}  // namespace

OrError<Listing> open_listing(const std::string& path) {
  return listing_of(open_directory(path));
}

// Only a path: whether the directory is there, its opening tells.
OrError<Listing> open_listing(const Listing& parent, const std::string& name) {
  return listing_of(
      {std::make_shared<const PlatformDirectory>(PlatformDirectory{parent.directory->entry(name)}),
       0});
}

// Every open passes the file-system filter drivers, an antivirus among them: none in place.
OrError<Listing> open_listing_now(const Listing& /*parent*/, const std::string& /*name*/) {
  return {{}, ERROR_IO_PENDING};
}

OrError<std::optional<InputFile>> open_file_now(const Listing& /*listing*/,
                                                const std::string& /*name*/) {
  return {{}, ERROR_IO_PENDING};
}

OrError<std::vector<DirEntry>> next_entries(const Listing& listing) {
  ListingState& state = *listing.state;
  // FILE_ID_BOTH_DIR_INFO records, each with the offset of the next, aligned as the system asks.
  alignas(LONGLONG) std::array<unsigned char, 4096> records;
  if (GetFileInformationByHandleEx(state.directory, FileIdBothDirectoryInfo, records.data(),
                                   static_cast<DWORD>(records.size())) == 0) {
    const DWORD error = GetLastError();
    // The root of an empty drive has no "." or "..": nothing at all to list.
    const bool ended =
        error == ERROR_NO_MORE_FILES || (error == ERROR_FILE_NOT_FOUND && !state.listed);
    return {{}, ended ? 0 : static_cast<int>(error)};
  }
  state.listed = true;
  std::vector<DirEntry> entries;
  for (std::size_t next = 0;;) {
    const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(&records[next]);
    const bool is_directory = (record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The file ID is the file's place in the volume's table of files, filled in order as the disk.
    entries.push_back(
        {to_utf8(std::wstring_view(record->FileName, record->FileNameLength / sizeof(wchar_t))),
         is_directory ? EntryKind::kDirectory : EntryKind::kFile,
         static_cast<std::uint64_t>(record->FileId.QuadPart)});
    if (record->NextEntryOffset == 0) {
      return {std::move(entries), 0};
    }
    next += record->NextEntryOffset;
  }
}

void ListingCloser::operator()(ListingState* state) const {
  CloseHandle(state->directory);
  delete state;
}

}  // namespace tolvane
