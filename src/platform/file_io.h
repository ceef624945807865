// Files and directories, one source file per platform. Only the directories the user names are
// opened by path; all else by its name as listed, in its open directory. Errors are the system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

namespace tolvane {

/// '\' on Windows, '/' elsewhere: what joins the paths the console shows.
extern const char kPathSeparator;

/// A value, or the error that kept it from being made (then it is empty).
template <typename T>
struct OrError {
  T value;
  int error;
};

/// What a platform keeps of an open directory.
struct PlatformDirectory;

/// An open directory, to open its entries in. It closes with its last copy.
using Directory = std::shared_ptr<const PlatformDirectory>;

/// Opens the directory at `path`, as the user named it.
OrError<Directory> open_directory(const std::string& path);

/// Opens the output directory at `path` to stage tracks in, before any thread starts. What it
/// stages goes with its last copy, or a stop signal; what cannot be removed is said on the console.
OrError<Directory> open_output_directory(const std::string& path);

/// Readies the process for threads, before any starts: one heap for all, and room for `wanted` open
/// files as far as the system lets; returns that room, or 0.
std::size_t prepare_for_threads(std::size_t wanted);

/// Holds a stop off while it lives: tracks named under it, with StagedFile::publish, are then also
/// said on the console before the stop silences it.
std::shared_lock<std::shared_mutex> hold_stop();

/// What makes a file the same under another name: device and inode, or volume and file index.
using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;

/// What stands at `name` in `directory`, a link itself; nothing where nothing does, or unknown.
std::optional<FileIdentity> identity_at(const Directory& directory, const std::string& name);

/// The error StagedFile::publish gives when it may not replace what stands at the name.
extern const int kNameTaken;

/// An open file: a descriptor on POSIX, a HANDLE on Windows.
using NativeFile = std::intptr_t;

struct InputFile {
  NativeFile file;
  std::uint64_t size;     // as it was when the file was opened
  std::int64_t modified;  // the modification time then, in the system's own units
};

/// Opens the regular file `name` in `directory` for reading, leaving others free to use it. A FIFO,
/// socket or device is refused without waiting on it.
std::optional<InputFile> open_regular_file(const Directory& directory, const std::string& name);

/// From this size a file takes longer to read than a seek: it is read to its end, one at a time.
constexpr std::uint64_t kLongStream = std::uint64_t{1} << 20;

/// How much of a file is read ahead: the rest is read as it is extracted.
constexpr std::uint64_t kReadAheadBound = std::uint64_t{256} << 20;

/// Has the system read `input` ahead as one stream, up to kReadAheadBound: with `to_end`, to its
/// end before it returns; else only begun, a hint that returns at once.
void read_ahead(const InputFile& input, bool to_end);

/// A handle of its own to read the long file `input` to its end, while it is extracted; nothing for
/// a short file, one whose data is in memory, or where the system reads ahead as a file is read.
std::optional<InputFile> stream_of(const InputFile& input);

/// The regular file open as `file`, with its size and modification time now; else nothing.
std::optional<InputFile> described(NativeFile file);

/// From this size a track is long: sized before it is written, where that costs no request, and
/// written by the I/O threads too, where outputs close before naming and writes may wait.
constexpr std::uint64_t kLongTrack = std::uint64_t{64} * 1024;

/// Bytes moved, and the error that stopped it early (0: none).
struct IoResult {
  std::uint64_t bytes;
  int error;
};

/// Reads up to `size` bytes from `offset`; fewer only at the end of the file or on an error.
IoResult read_at(NativeFile file, std::uint64_t offset, char* buffer, std::size_t size);

/// Writes all `size` bytes at the end of `file`; returns 0 or the error.
int write_all(NativeFile file, const char* data, std::size_t size);

/// Closes `file`; returns 0 or the error, a delayed write error included.
int close_file(NativeFile file);

/// The system's text for `error`, for console lines.
std::string error_text(int error);

/// A file named only once whole, without a name or with a temporary one until then, whatever stops.
class StagedFile {
 public:
  /// Stages a new, empty file in `output` (open_output_directory) for `size` bytes, a hint.
  static OrError<StagedFile> create(const Directory& output, std::uint64_t size);

  StagedFile() = default;
  StagedFile(StagedFile&& other) noexcept
      : file_(std::exchange(other.file_, kNoFile)),
        directory_(std::move(other.directory_)),
        temp_dir_(other.temp_dir_),
        temp_name_(std::exchange(other.temp_name_, {})),
        identity_(std::move(other.identity_)) {}
  ~StagedFile() { discard(); }

  /// The open file, to write and read back.
  NativeFile native() const { return file_; }

  /// The file opened again to read, once closed before its name, or -1; the caller closes it.
  NativeFile reopen() const;

  /// Whether the file is closed before it is named, by a temporary name and without a handle.
  bool closes_before_naming() const;

  /// Closes the file, before its name or after publish left it open; may wait for a scan or a
  /// write-back. Returns 0 or the error, and then discards a file without its name.
  int close();

  /// Gives the file the name `name` in its directory; with `replace`, over a file or link there
  /// (the link, never its target). Returns the file's identity under its name, or the error:
  /// kNameTaken leaves the file staged, any other discards it; `name` stays as it was. A file its
  /// platform names by its handle stays open, to close(). Under hold_stop().
  OrError<FileIdentity> publish(const std::string& name, bool replace);

  /// Whether close() has work left once the file is named: the handle its platform named it by, or
  /// the temporary name left by the hard link that named it.
  bool closes_after_naming() const { return file_ != kNoFile || !temp_name_.empty(); }

  /// Closes the file, and removes it unless it was published.
  void discard();

 private:
  static constexpr NativeFile kNoFile = -1;
  StagedFile(NativeFile file, Directory directory, int temp_dir, std::string temp_name)
      : file_(file),
        directory_(std::move(directory)),
        temp_dir_(temp_dir),
        temp_name_(std::move(temp_name)) {}
  /// `file` with its identity, or the error that kept it from being told.
  static OrError<StagedFile> staged(StagedFile file);

  NativeFile file_ = kNoFile;
  Directory directory_;
  int temp_dir_ = -1;      // the directory temp_name_ is in, on POSIX
  std::string temp_name_;  // empty while the file has no name
  // Taken when staged, on the worker's thread: publishing is one at a time.
  FileIdentity identity_{};
};

}  // namespace tolvane
