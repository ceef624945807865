// The directory listing, one source file per platform, and the opens that the walk makes in place.
// It only translates the system's listing; every rule of the walk lives in the scan.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"

namespace tolvane {

enum class EntryKind {
  kDirectory,  // a directory, or a link to one
  kFile,       // a regular file, or anything whose kind could not be told
  kSpecial,    // a FIFO, socket or device, or a link to one: never to be read
};

struct DirEntry {
  std::string name;  // without any path
  EntryKind kind;
  std::uint64_t disk_order = 0;  // where its data likely lies, to sort by: inode number or file ID
};

/// What makes a directory the same directory when it is reached again through a link.
using DirIdentity = FileIdentity;

/// What a platform keeps of a listing besides its directory, and how it lets go of it.
struct ListingState;
struct ListingCloser {
  void operator()(ListingState* state) const;
};

/// One directory's entries, read a few at a time, and the directory, to open them in.
struct Listing {
  std::unique_ptr<ListingState, ListingCloser> state;
  Directory directory;
  std::optional<DirIdentity> identity;  // nothing when the system would not say
};

/// Lists every entry, "." and ".." included, of the directory at `path`.
OrError<Listing> open_listing(const std::string& path);

/// Lists the subdirectory `name` of the directory `parent` lists.
OrError<Listing> open_listing(const Listing& parent, const std::string& name);

/// Opens the subdirectory `name` of `parent` as open_listing does, where that needs nothing but
/// memory; else, at once, an error.
OrError<Listing> open_listing_now(const Listing& parent, const std::string& name);

/// Opens the entry `name` of `listing` as open_regular_file does, where that needs nothing but
/// memory (a local drive, the name looked up before); else, at once, an error, with the file where
/// only its data is not in memory.
OrError<std::optional<InputFile>> open_file_now(const Listing& listing, const std::string& name);

/// Where the data of `input`, a file of `listing`, begins on its drive; nothing where the drive
/// cannot tell, or telling costs a request. A drive that cannot tell is asked once.
std::optional<std::uint64_t> data_place(const Listing& listing, const InputFile& input);

/// The next entries, as one read delivers them; none at the end, with its error (0: none).
OrError<std::vector<DirEntry>> next_entries(const Listing& listing);

}  // namespace tolvane
