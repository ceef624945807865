// The tool's only threads, and its only lock. A job, one file the walk hands in, lives through the
// stages of `Stage`, in order:
// - opened by the walk where that needs nothing but memory, else by many I/O threads at once, up
//   the listing's inode order;
// - where its data is not in memory, read ahead whole, once no file waits to be opened, by one I/O
//   thread at a time in the order of the data where the drive tells, else of the inodes: a disk
//   gets each file as one stream, a long one to its end before the next, and the files in its
//   order, while the system keeps many requests in flight;
// - extracted on the cores as it is ready, the first in the walk's order first, so that a file is
//   copied while it is read, not after the disk is done; in the walk's order where outputs close
//   before they are named;
// - named and printed in the walk's order, by one thread at a time;
// - its staged output closed by the I/O threads where that may wait for a scan or a write-back,
//   before it is named or after, as its platform asks. Its slot is taken until the close returns.
//   Before naming, a thread that extracts closes its output itself while no I/O thread is free: so
//   no written output waits for a close, and a process that ends at once has none to close.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extract/extract.h"
#include "extract/track_names.h"
#include "platform/dir_listing.h"

namespace tolvane {

/// A directory of the walk: what makes its path, its listing, and entries read from it, up to
/// kEntriesAhead where an I/O thread reads it ahead. Once read, only the walk touches the rest.
struct Folder {
  static constexpr std::size_t kEntriesAhead = 512;
  std::shared_ptr<const Folder> parent;  // none for the directory the user named
  std::string name;                      // as listed; the whole path as given, at the top
  OrError<Listing> listing{};
  bool read = false;  // opened, and read as far as an I/O thread reads ahead
  std::vector<DirEntry> entries{};
  std::optional<int> ended{};  // once there are no more: the error the listing ended with, or 0
};

/// What the walk hands in, in its order, a line each: a file to extract, one never to open (a FIFO,
/// a device), or a directory that could not be listed.
struct Job {
  enum Kind { kTrack, kNotAFile, kUnlistable };
  std::shared_ptr<const Folder> folder;
  std::string name;  // the entry's, as listed
  Kind kind;
  std::uint64_t disk_order;  // the inode number or file ID; once open, where its data begins
};

/// How much the pool holds in flight.
struct PoolLimits {
  unsigned in_flight;         // I/O threads: opens, reads and closes in flight
  std::size_t window;         // jobs handed in and not yet printed; two batches at least
  std::uint64_t ahead_bytes;  // read ahead and not yet extracted, past which only the next is
  std::size_t staged_ahead;   // extracted and not yet named, where outputs close before naming
};

class OrderedPool {
 public:
  /// Starts the threads, which extract into `output`.
  OrderedPool(const PoolLimits& limits, const OutputDir& output);
  /// Drops the listings not yet read, finishes every job and every close, and stops the threads.
  ~OrderedPool();

  /// Hands `job` in, with the next ones of a batch; waits while the window is full.
  void submit(Job job);
  /// Opens `folder`, here or on an I/O thread that also reads it, before it opens any file.
  void list_ahead(const std::shared_ptr<Folder>& folder);
  /// Waits until `folder` is read, or reads it where no thread has begun.
  void wait_for(const Folder& folder);

 private:
  static constexpr std::size_t kBatch = 16;  // jobs handed over, opened or retired at once

  // A job's life. A stage only moves forward, but from kNaming to kClosing for an output named
  // open, and to kFree once its job is printed and its output closed; advance() makes every move.
  enum class Stage {
    kFree,          // no job: the walk's to fill
    kToOpen,        // in to_open_
    kOpening,       // at an I/O thread
    kToRead,        // open, in to_read_
    kReadingAhead,  // at the one I/O thread that reads ahead
    kReady,         // to extract in the walk's order
    kExtracting,    // at a thread that extracts
    kClosing,       // its staged output in to_close_, or at an I/O thread that closes it
    kDone,          // to name and print in the walk's order
    kNaming,        // at the one thread that names and prints
    kStages,
  };
  using Place = std::pair<std::uint64_t, std::uint64_t>;  // disk order, job
  struct Slot {
    Stage stage = Stage::kFree;  // in handed_, the one it is handed over to
    Job job{};
    std::optional<InputFile> input{};
    std::unique_ptr<StagedTrack> track{};
  };

  Slot& slot(std::uint64_t job) { return ring_[job % ring_.size()]; }
  bool half_free() const { return submitted_ - freed_ <= ring_.size() / 2; }
  bool next_is(Stage stage) {
    return next_extracted_ < submitted_ && slot(next_extracted_).stage == stage;
  }
  // Where outputs are closed first, in the walk's order, so that few wait to be named.
  bool may_extract() {
    return closes_first_
               ? next_is(Stage::kReady) && next_extracted_ - finished_ < limits_.staged_ahead
               : at(Stage::kReady) > 0;
  }
  // Where outputs are closed first, writing may wait: a long track then goes to an I/O thread too,
  // so that many are written side by side.
  bool io_may_extract() {
    const Slot& next = slot(next_extracted_);
    return closes_first_ && may_extract() && next.input && next.input->size >= kLongTrack;
  }
  bool to_read_ahead() {
    return !to_read_.empty() && (ahead_bytes_ < limits_.ahead_bytes || next_is(Stage::kToRead));
  }
  // Once no file waits to be opened, so that a sweep spans all handed in.
  bool may_read_ahead() {
    return at(Stage::kReadingAhead) == 0 && !streaming_ && to_open_.empty() && to_read_ahead();
  }
  std::size_t at(Stage stage) const { return in_stage_[static_cast<std::size_t>(stage)]; }
  void advance(std::uint64_t job, Stage to);
  void hand_over(std::unique_lock<std::mutex>& lock);
  void io_work();
  using Listings = std::vector<std::shared_ptr<Folder>>;
  void read_listing(std::unique_lock<std::mutex>& lock, Listings::iterator which);
  void open_batch(std::unique_lock<std::mutex>& lock);
  void read_ahead_files(std::unique_lock<std::mutex>& lock);
  void close_output(std::unique_lock<std::mutex>& lock);
  void extract_work();
  void extract_next(std::unique_lock<std::mutex>& lock);
  void retire_done_jobs(std::unique_lock<std::mutex>& lock);

  const PoolLimits limits_;
  const OutputDir& output_;
  TrackNames names_;                     // only the thread retiring jobs uses it, and the two below
  std::shared_ptr<const Folder> shown_;  // the folder of the last line printed
  std::string shown_path_;               // its path
  std::vector<Slot> handed_;             // by the walk, not yet handed over; only it uses them
  std::mutex mutex_;
  std::condition_variable io_ready_;       // a listing, files to open, read ahead or close, or stop
  std::condition_variable extract_ready_;  // the next file to extract is ready, or stop
  std::condition_variable walk_waits_;     // slots freed, a listing read
  // Job n lives in ring_[n % size]. The lock guards its stage; while a thread is at a job, only
  // that thread touches the rest.
  std::vector<Slot> ring_;
  Listings listings_;                   // asked for, not yet being read
  std::set<Place> to_open_;             // taken in sweeps up the disk order
  std::set<Place> to_read_;             // open: taken in sweeps up the disk order
  std::deque<std::uint64_t> to_close_;  // jobs whose outputs to close, in order
  Place open_sweep_{};                  // the last taken to open
  Place read_sweep_{};                  // the last taken to read ahead
  std::uint64_t ahead_bytes_ = 0;       // read ahead and not yet extracted
  std::uint64_t submitted_ = 0;         // jobs handed over
  std::uint64_t next_extracted_ = 0;    // the first job not yet extracted
  std::uint64_t finished_ = 0;          // jobs named and printed, in order
  std::uint64_t freed_ = 0;             // jobs whose slots are free, in order
  unsigned idle_io_ = 0;                // I/O threads waiting for work
  std::array<std::size_t, static_cast<std::size_t>(Stage::kStages)> in_stage_{};  // jobs at each
  bool closes_first_ = false;  // outputs are closed before they are named
  bool streaming_ = false;     // a long file is read ahead to its end, as it may be extracted
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tolvane
