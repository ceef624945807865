#include "scan/ordered_pool.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <iterator>

#include "platform/console.h"

namespace tolvane {
namespace {

std::string path_of(const Folder& folder) {
  return folder.parent ? path_of(*folder.parent) + kPathSeparator + folder.name : folder.name;
}

// The line of `job` in `folder_path`; `result` is empty for a directory that could not be listed.
std::string console_line(const std::string& folder_path, const Job& job,
                         const std::optional<ExtractResult>& result) {
  const std::string path = quoted_path(folder_path + kPathSeparator + job.name);
  return !result ? "Could not open directory " + path + " skipping directory.\n"
         : result->outcome == ExtractOutcome::kExtracted ? "Extracted music from " + path + "\n"
         : result->outcome == ExtractOutcome::kNoMusic
             ? "No music in " + path + " skipping file.\n"
             : "Could not write music from " + path + " to " + quoted_path(result->output_path) +
                   ": " + result->reason + "\n";
}

// The job in `places` next up from `last`, or the lowest past the highest, as a disk's elevator.
std::uint64_t take_next(const std::set<std::pair<std::uint64_t, std::uint64_t>>& places,
                        std::pair<std::uint64_t, std::uint64_t>& last) {
  auto next = places.lower_bound(last);
  last = next == places.end() ? *places.begin() : *next;
  return last.second;
}

// Orders `job`, open to be read ahead, by where its data begins, where its drive tells it.
void order_by_data(Job& job, const std::optional<InputFile>& input) {
  if (input) {
    job.disk_order = data_place(job.folder->listing.value, *input).value_or(job.disk_order);
  }
}

}  // namespace

OrderedPool::OrderedPool(const PoolLimits& limits, const OutputDir& output)
    : limits_(limits), output_(output), names_(output), ring_(std::max(limits.window, 2 * kBatch)) {
  const unsigned io = std::max(limits.in_flight, 1U);
  const unsigned extracting = std::clamp(std::thread::hardware_concurrency(), 1U, io);
  for (unsigned i = 0; i < io + extracting; ++i) {
    threads_.emplace_back([this, i, io] { i < io ? io_work() : extract_work(); });
  }
}

OrderedPool::~OrderedPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  hand_over(lock);
  listings_.clear();
  walk_waits_.wait(lock, [this] { return freed_ == submitted_; });
  stopping_ = true;
  lock.unlock();
  io_ready_.notify_all();
  extract_ready_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

// Every move of a job from one stage to the next, with what follows from it.
void OrderedPool::advance(std::uint64_t job, Stage to) {
  Slot& moved = slot(job);
  const Stage from = std::exchange(moved.stage, to);
  assert(to == Stage::kFree ? from == Stage::kNaming || from == Stage::kClosing
                            : to > from || (from == Stage::kNaming && to == Stage::kClosing));
  --in_stage_[static_cast<std::size_t>(from)];  // kFree's count wraps, and means nothing
  ++in_stage_[static_cast<std::size_t>(to)];
  const Place place{moved.job.disk_order, job};
  const std::uint64_t size = moved.input ? moved.input->size : 0;
  finished_ += from == Stage::kNaming ? 1 : 0;
  if (from == Stage::kNaming && closes_first_ && may_extract()) {
    extract_ready_.notify_one();
  }
  // Read ahead, or opened in memory, and not yet extracted.
  ahead_bytes_ +=
      (to == Stage::kReadingAhead || (to == Stage::kReady && from == Stage::kFree)) ? size : 0;
  ahead_bytes_ -= from == Stage::kExtracting ? size : 0;
  if (to == Stage::kToOpen || to == Stage::kToRead) {
    (to == Stage::kToOpen ? to_open_ : to_read_).insert(place);
  } else if (to == Stage::kOpening || to == Stage::kReadingAhead) {
    (to == Stage::kOpening ? to_open_ : to_read_).erase(place);
  } else if (to == Stage::kReady &&
             (job == next_extracted_ || (!closes_first_ && from != Stage::kFree))) {
    extract_ready_.notify_one();  // a batch handed over ready: each thread woken wakes the next
  } else if (to == Stage::kExtracting) {
    while (next_extracted_ < submitted_ && slot(next_extracted_).stage > Stage::kReady) {
      ++next_extracted_;
    }
  } else if (to == Stage::kClosing) {
    closes_first_ = closes_first_ || from == Stage::kExtracting;
    to_close_.push_back(job);
    io_ready_.notify_one();
  } else if (to == Stage::kFree) {
    moved = Slot{};  // lets go of its directory and output
    const bool was_full = !half_free();
    while (freed_ < finished_ && slot(freed_).stage == Stage::kFree) {
      ++freed_;
    }
    // The walk waits for the window to be half free, or for the last job.
    if (freed_ == submitted_ || (was_full && half_free())) {
      walk_waits_.notify_all();
    }
  }
  if ((to == Stage::kToRead || from == Stage::kExtracting) && may_read_ahead()) {
    io_ready_.notify_one();
  }
  assert(freed_ <= finished_ && finished_ <= next_extracted_ && next_extracted_ <= submitted_);
}

void OrderedPool::submit(Job job) {
  Slot handed{Stage::kReady, std::move(job)};
  if (handed.job.kind == Job::kTrack) {
    // Opened here where that needs only memory, and read ahead where its data is not in memory.
    OrError<std::optional<InputFile>> now =
        open_file_now(handed.job.folder->listing.value, handed.job.name);
    handed.input = now.value;
    handed.stage = now.error == 0 ? Stage::kReady : now.value ? Stage::kToRead : Stage::kToOpen;
    if (handed.stage == Stage::kToRead) {
      order_by_data(handed.job, handed.input);
    }
  }
  handed_.push_back(std::move(handed));
  if (handed_.size() == kBatch) {
    std::unique_lock<std::mutex> lock(mutex_);
    hand_over(lock);
  }
}

void OrderedPool::hand_over(std::unique_lock<std::mutex>& lock) {
  if (submitted_ - freed_ + handed_.size() > ring_.size()) {
    // Until half are free, so that the walk and the threads do not wake each other every batch.
    walk_waits_.wait(lock, [this] { return half_free(); });
  }
  for (Slot& handed : handed_) {
    const Stage to = std::exchange(handed.stage, Stage::kFree);
    slot(submitted_) = std::move(handed);
    advance(submitted_++, to);
  }
  handed_.clear();
  if (!to_open_.empty()) {
    io_ready_.notify_one();  // a thread that takes a batch wakes the next, if there is one
  }
}

void OrderedPool::list_ahead(const std::shared_ptr<Folder>& folder) {
  // Read here as the walk comes to it where opening it needs nothing but memory.
  folder->listing = open_listing_now(folder->parent->listing.value, folder->name);
  folder->read = folder->listing.error == 0;
  if (!folder->read) {
    const std::lock_guard<std::mutex> lock(mutex_);
    listings_.push_back(folder);
    io_ready_.notify_one();
  }
}

void OrderedPool::wait_for(const Folder& folder) {
  std::unique_lock<std::mutex> lock(mutex_);
  // One no I/O thread has begun, the walk reads itself: a chain of directories costs no wake-ups.
  const auto asked = std::find_if(listings_.begin(), listings_.end(),
                                  [&folder](const auto& ahead) { return ahead.get() == &folder; });
  if (asked != listings_.end()) {
    read_listing(lock, asked);
  } else if (!folder.read) {
    hand_over(lock);  // for the threads to work on while the walk waits
    walk_waits_.wait(lock, [&folder] { return folder.read; });
  }
}

void OrderedPool::io_work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_io_;
    io_ready_.wait(lock, [this] {
      return stopping_ || !listings_.empty() || !to_close_.empty() || may_read_ahead() ||
             !to_open_.empty() || io_may_extract();
    });
    --idle_io_;
    if (!listings_.empty()) {
      read_listing(lock, listings_.begin());
    } else if (!to_close_.empty()) {
      close_output(lock);
    } else if (io_may_extract()) {
      extract_next(lock);
    } else if (may_read_ahead()) {
      read_ahead_files(lock);
    } else if (!to_open_.empty()) {
      open_batch(lock);
    } else {
      return;  // stopping: every job is done, every file closed
    }
  }
}

void OrderedPool::read_listing(std::unique_lock<std::mutex>& lock, Listings::iterator which) {
  const std::shared_ptr<Folder> folder = std::move(*which);
  listings_.erase(which);
  lock.unlock();
  folder->listing = open_listing(folder->parent->listing.value, folder->name);
  // To its end where it is short, so that the walk waits on no read of it.
  while (folder->listing.error == 0 && !folder->ended &&
         folder->entries.size() < Folder::kEntriesAhead) {
    OrError<std::vector<DirEntry>> more = next_entries(folder->listing.value);
    folder->ended = more.value.empty() ? std::optional(more.error) : std::nullopt;
    std::move(more.value.begin(), more.value.end(), std::back_inserter(folder->entries));
  }
  lock.lock();
  folder->read = true;
  walk_waits_.notify_all();
}

void OrderedPool::open_batch(std::unique_lock<std::mutex>& lock) {
  std::array<std::uint64_t, kBatch> jobs;
  const std::size_t size = std::min(kBatch, to_open_.size());
  for (std::size_t i = 0; i < size; ++i) {
    jobs[i] = take_next(to_open_, open_sweep_);
    advance(jobs[i], Stage::kOpening);
  }
  if (!to_open_.empty()) {
    io_ready_.notify_one();  // for the next batch
  }
  for (std::size_t i = 0; i < size; ++i) {
    Slot& taken = slot(jobs[i]);
    lock.unlock();
    taken.input = open_regular_file(taken.job.folder->listing.value.directory, taken.job.name);
    order_by_data(taken.job, taken.input);
    lock.lock();
    advance(jobs[i], taken.input ? Stage::kToRead : Stage::kReady);
  }
}

// One thread at a time: the system gets the files in this order, each as one stream, a long one
// to its end before the next, while it is extracted. Past the bound, only the next to extract.
void OrderedPool::read_ahead_files(std::unique_lock<std::mutex>& lock) {
  while (to_read_ahead()) {
    const std::uint64_t job =
        ahead_bytes_ < limits_.ahead_bytes ? take_next(to_read_, read_sweep_) : next_extracted_;
    advance(job, Stage::kReadingAhead);
    const InputFile input = *slot(job).input;
    const std::optional<InputFile> own = stream_of(input);
    streaming_ = own.has_value();
    if (streaming_) {
      advance(job, Stage::kReady);
    }
    lock.unlock();
    read_ahead(own.value_or(input), own.has_value());
    if (own) {
      close_file(own->file);
    }
    lock.lock();
    if (!std::exchange(streaming_, false)) {
      advance(job, Stage::kReady);
    }
  }
}

// A close before naming that fails fails the track; one after it tells nothing the writes did not.
void OrderedPool::close_output(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t job = to_close_.front();
  to_close_.pop_front();
  const bool named = job < finished_;
  StagedTrack& track = *slot(job).track;
  lock.unlock();
  const int error = track.staged.close();
  if (error != 0 && !named) {
    track.result = {ExtractOutcome::kWriteFailed, track.result.output_path, error_text(error)};
  }
  lock.lock();
  advance(job, named ? Stage::kFree : Stage::kDone);
  retire_done_jobs(lock);
}

void OrderedPool::extract_work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    extract_ready_.wait(lock, [this] { return stopping_ || may_extract(); });
    if (!may_extract()) {
      return;  // stopping: every job is done
    }
    extract_next(lock);
  }
}

// Extracts the first job ready, in the walk's order.
void OrderedPool::extract_next(std::unique_lock<std::mutex>& lock) {
  std::uint64_t job = next_extracted_;
  while (slot(job).stage != Stage::kReady) {
    ++job;  // past those still to open or read; every job before the next is past ready
  }
  advance(job, Stage::kExtracting);
  if (may_extract()) {
    extract_ready_.notify_one();  // for another thread
  }
  if (io_may_extract()) {
    io_ready_.notify_one();
  }
  Slot& taken = slot(job);
  lock.unlock();
  if (taken.job.kind != Job::kUnlistable) {
    taken.track = std::make_unique<StagedTrack>(extract_track(taken.input, output_));
  }
  lock.lock();
  const bool to_close = taken.track && taken.track->staged.closes_before_naming();
  advance(job, to_close ? Stage::kClosing : Stage::kDone);
  if (to_close && idle_io_ == 0) {
    close_output(lock);
  }
  // A batch at a time while there is more to extract, in fewer, longer writes; an output to close
  // first is named by the I/O thread that closes it, so that the cores copy on.
  if (!to_close && (!may_extract() || job + 1 - finished_ >= kBatch)) {
    retire_done_jobs(lock);
  }
}

// Names and prints every job done and next in order, unless another thread does, in one write.
void OrderedPool::retire_done_jobs(std::unique_lock<std::mutex>& lock) {
  while (at(Stage::kNaming) == 0) {
    std::uint64_t end = finished_;
    while (end < submitted_ && slot(end).stage == Stage::kDone) {
      advance(end++, Stage::kNaming);
    }
    if (end == finished_) {
      return;
    }
    const std::uint64_t begin = finished_;
    lock.unlock();
    const std::shared_lock<std::shared_mutex> held(hold_stop());
    std::string text;
    for (std::uint64_t job = begin; job < end; ++job) {
      const Slot& done = slot(job);
      const std::optional<ExtractResult> result =
          done.track ? std::optional(names_.publish(*done.track)) : std::nullopt;
      if (done.job.folder != shown_) {
        // Mostly the folder of the line before, or one of its own.
        const bool below = shown_ && done.job.folder->parent == shown_;
        shown_path_ = below ? shown_path_ + kPathSeparator + done.job.folder->name
                            : path_of(*done.job.folder);
        shown_ = done.job.folder;
      }
      text += console_line(shown_path_, done.job, result);
    }
    print(text);
    lock.lock();
    while (finished_ < end) {
      const Slot& done = slot(finished_);
      advance(finished_, done.track && done.track->staged.closes_after_naming() ? Stage::kClosing
                                                                                : Stage::kFree);
    }
  }
}

}  // namespace tolvane
