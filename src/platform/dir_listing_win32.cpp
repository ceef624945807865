#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string_view>

#include <windows.h>
#include <winioctl.h>

#include "platform/dir_listing.h"
#include "platform/directory_win32.h"
#include "platform/win32_text.h"

namespace tolvane {

struct ListingState {
  HANDLE directory;
  bool listed;               // the system has delivered records
  std::atomic<bool> places;  // its drive may tell where a file's data lies
};

namespace {

OrError<Listing> listing_of(OrError<Directory> opened, const ListingState* parent = nullptr) {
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
  // A share answers where a file lies only by a request: a local drive only is asked.
  FILE_REMOTE_PROTOCOL_INFO remote{};
  const bool places =
      (!parent || parent->places.load(std::memory_order_relaxed)) &&
      GetFileInformationByHandleEx(directory, FileRemoteProtocolInfo, &remote, sizeof remote) == 0;
  auto* state = new ListingState{directory, false, places};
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
       0},
      parent.state.get());
}

// Every open passes the file-system filter drivers, an antivirus among them: none in place.
OrError<Listing> open_listing_now(const Listing& /*parent*/, const std::string& /*name*/) {
  return {{}, ERROR_IO_PENDING};
}

OrError<std::optional<InputFile>> open_file_now(const Listing& /*listing*/,
                                                const std::string& /*name*/) {
  return {{}, ERROR_IO_PENDING};
}

std::optional<std::uint64_t> data_place(const Listing& listing, const InputFile& input) {
  std::atomic<bool>& places = listing.state->places;
  STARTING_VCN_INPUT_BUFFER from{};
  RETRIEVAL_POINTERS_BUFFER extents{};
  DWORD got = 0;
  if (!places.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  // More data: the first extent is there all the same. A file kept in the MFT has no clusters.
  if (DeviceIoControl(reinterpret_cast<HANDLE>(input.file), FSCTL_GET_RETRIEVAL_POINTERS, &from,
                      sizeof from, &extents, sizeof extents, &got, nullptr) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
      places.store(false, std::memory_order_relaxed);
    }
    if (error != ERROR_MORE_DATA) {
      return std::nullopt;
    }
  }
  const LONGLONG cluster = extents.Extents[0].Lcn.QuadPart;
  return extents.ExtentCount > 0 && cluster >= 0
             ? std::optional(static_cast<std::uint64_t>(cluster))
             : std::nullopt;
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
