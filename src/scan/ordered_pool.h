// The tool's only threads. Each file the walk hands in passes four steps,
// each in the order that suits it:
// - open: by many I/O threads at once, in sweeps up the order of the
//   listing's inode numbers or file IDs, so that a share's round trips
//   overlap and a disk reads its table of files forward;
// - read ahead: by one I/O thread at a time, in sweeps up the order in
//   which the files' data lies on the disk, so that a disk with a head gets
//   its requests in that order, each file's as one stream, while the system
//   keeps many of them in flight;
// - extract: in the walk's order, each file once it is read ahead, on as
//   many threads as there are cores: so that where reading costs nothing
//   nothing waits, and few copied files wait for their names;
// - publish and print: in the walk's order, like a reorder buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "extract/extract.h"
#include "extract/track_names.h"
#include "platform/dir_listing.h"

namespace tolvane {

/// A directory of the walk: its open directory, and what makes its path on
/// the console.
struct Folder {
  std::shared_ptr<const Folder> parent;  // none for the directory the user named
  std::string name;                      // as listed; the whole path as given, at the top
  Directory directory;
};

/// What the walk hands in, in its order: one line each.
struct Job {
  enum Kind { kTrack, kNotAFile, kUnlistable };
  std::shared_ptr<const Folder> folder;
  std::string name;  // the entry's, as listed
  // A file to extract, one never to be opened (a FIFO, a device), or a
  // directory that could not be listed.
  Kind kind;
  std::uint64_t disk_order;  // the inode number or file ID, from the listing
};

/// A directory's listing, opened and read by an I/O thread before the walk
/// comes to it: all its entries, or the first kEntriesAhead of them.
struct ListingAhead {
  static constexpr std::size_t kEntriesAhead = 512;
  std::shared_ptr<const Listing> parent;
  std::string name;
  OrError<Listing> listing{};
  std::vector<DirEntry> entries{};
  bool ended = false;  // the listing has ended, with `end_error`
  int end_error = 0;
  bool read = false;
};

class OrderedPool {
 public:
  /// Starts `in_flight` I/O threads, and as many extracting threads as there
  /// are cores but at most `in_flight`, which extract into `output`. At most
  /// `window` jobs, but two batches at least, are in flight: handed in but
  /// not yet printed.
  OrderedPool(unsigned in_flight, std::size_t window, const OutputDir& output);
  /// Drops the listings not yet read, finishes every job handed in, then
  /// stops the threads.
  ~OrderedPool();

  /// Hands `job` to the threads, with the next ones of a batch; waits while
  /// the window is full.
  void submit(Job job);
  /// Has an I/O thread read `ahead`, before it opens any file.
  void list_ahead(std::shared_ptr<ListingAhead> ahead);
  /// Waits until `ahead` is read.
  void wait_for(const ListingAhead& ahead);

 private:
  // Jobs an I/O thread opens or reads ahead at once, so that threads hand
  // over per batch rather than per file.
  static constexpr std::size_t kBatch = 16;
  // Bytes read ahead and not yet extracted, past which no more are read
  // ahead: enough for two long tracks, one streaming as the last is copied.
  static constexpr std::uint64_t kAheadBytes = std::uint64_t{256} << 20;

  enum class Stage : std::uint8_t {
    kToOpen,  // in to_open_
    kToRead,  // open, in to_read_
    kReady,   // read ahead, or nothing to read: to extract
    kBusy,    // a thread opens, reads ahead or extracts it
    kDone,    // extracted, waiting for every job before it
  };
  // Where a file waits to be opened or read ahead: where its data lies on
  // the disk (0 until it is open, or where the system does not say), its
  // disk order, its job. The sets of them are taken in sweeps up this order.
  using Place = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  struct Slot {
    Job job;
    Stage stage = Stage::kToOpen;
    Place place{};
    std::optional<InputFile> input;
    std::unique_ptr<StagedTrack> track;
  };

  Slot& slot(std::uint64_t job) { return ring_[job % ring_.size()]; }
  const Slot& slot(std::uint64_t job) const { return ring_[job % ring_.size()]; }
  bool half_free() const { return submitted_ - finished_ <= ring_.size() / 2; }
  bool may_open() const {
    // From a batch's worth, so that it is taken in order, or from what there
    // is while the walk hands in no more.
    return !to_open_.empty() && (to_open_.size() >= kBatch || walk_paused_);
  }
  // Past the bound, only the file that extraction waits for is read ahead.
  bool next_unread() const {
    return next_extracted_ < submitted_ && slot(next_extracted_).stage == Stage::kToRead;
  }
  bool to_read_ahead() const {
    return !to_read_.empty() && (ahead_bytes_ < kAheadBytes || next_unread());
  }
  bool may_read_ahead() const { return !reading_ahead_ && to_read_ahead(); }
  bool may_extract() const {
    return next_extracted_ < submitted_ && slot(next_extracted_).stage == Stage::kReady;
  }
  void hand_over(std::unique_lock<std::mutex>& lock);
  void pause_walk();
  void io_work();
  void extract_work();
  void read_listing(std::unique_lock<std::mutex>& lock);
  void open_batch(std::unique_lock<std::mutex>& lock);
  void read_ahead_files(std::unique_lock<std::mutex>& lock);
  void make_ready(std::uint64_t job);
  void retire_done_jobs(std::unique_lock<std::mutex>& lock);

  const OutputDir& output_;
  const unsigned io_threads_;
  TrackNames names_;  // only the thread retiring jobs uses it
  std::mutex mutex_;
  std::condition_variable io_ready_;       // a listing, files to open or to read ahead, or stop
  std::condition_variable extract_ready_;  // the next file to extract is ready, or stop
  std::condition_variable slot_freed_;     // for submit and the destructor: jobs finished
  std::condition_variable listing_read_;   // for the walk
  // Job n lives in ring_[n % size]. The lock guards its stage; while it is
  // busy or done, only the thread at it touches the rest.
  std::vector<Slot> ring_;
  std::vector<std::shared_ptr<ListingAhead>> listings_;  // asked for, not yet being read
  std::set<Place> to_open_;
  std::set<Place> to_read_;
  Place open_sweep_{};                // the last taken to open
  Place read_sweep_{};                // the last taken to read ahead
  std::uint64_t ahead_bytes_ = 0;     // read ahead and not yet extracted
  std::uint64_t submitted_ = 0;       // jobs handed in
  std::uint64_t next_extracted_ = 0;  // the next job to be taken for extraction
  std::uint64_t finished_ = 0;        // jobs retired: published and printed, in order
  std::vector<Job> handed_;           // by the walk, not yet handed over; only it uses them
  bool walk_paused_ = false;          // the walk waits, or has handed in its last job
  bool waits_for_slots_ = false;      // the walk waits for the window to be half free
  bool reading_ahead_ = false;        // an I/O thread is reading ahead
  bool retiring_ = false;             // a thread is retiring jobs
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tolvane
