#include "scan/ordered_pool.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/console.h"

namespace tolvane {
namespace {

std::string path_of(const Folder& folder) {
  return folder.parent ? path_of(*folder.parent) + kPathSeparator + folder.name : folder.name;
}

// `result` is null for a directory that could not be listed.
std::string console_line(const Job& job, const ExtractResult* result) {
  const std::string path = quoted_path(path_of(*job.folder) + kPathSeparator + job.name);
  if (result == nullptr) {
    return "Could not open directory " + path + " skipping directory.\n";
  }
  switch (result->outcome) {
    case ExtractOutcome::kExtracted:
      return "Extracted music from " + path + "\n";
    case ExtractOutcome::kNoMusic:
      return "No music in " + path + " skipping file.\n";
    case ExtractOutcome::kWriteFailed:
      return "Could not write music from " + path + " to " + quoted_path(result->output_path) +
             ": " + result->reason + "\n";
  }
  return {};
}

// The next place in `places` up from `last`, or the lowest once past the
// highest, as a disk's own elevator takes its requests; taken out of it.
template <typename Place>
Place take_next(std::set<Place>& places, Place& last) {
  auto next = places.lower_bound(last);
  if (next == places.end()) {
    next = places.begin();
  }
  last = *next;
  places.erase(next);
  return last;
}

}  // namespace

OrderedPool::OrderedPool(unsigned in_flight, std::size_t window, const OutputDir& output)
    : output_(output),
      io_threads_(std::max(in_flight, 1U)),
      names_(output),
      ring_(std::max(window, 2 * kBatch)) {
  handed_.reserve(kBatch);
  const unsigned extracting = std::clamp(std::thread::hardware_concurrency(), 1U, io_threads_);
  for (unsigned i = 0; i < io_threads_ + extracting; ++i) {
    threads_.emplace_back([this, i] { i < io_threads_ ? io_work() : extract_work(); });
  }
}

OrderedPool::~OrderedPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  hand_over(lock);
  listings_.clear();
  pause_walk();
  slot_freed_.wait(lock, [this] { return finished_ == submitted_; });
  stopping_ = true;
  lock.unlock();
  io_ready_.notify_all();
  extract_ready_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void OrderedPool::submit(Job job) {
  handed_.push_back(std::move(job));
  if (handed_.size() == kBatch) {
    std::unique_lock<std::mutex> lock(mutex_);
    hand_over(lock);
  }
}

void OrderedPool::hand_over(std::unique_lock<std::mutex>& lock) {
  if (submitted_ - finished_ + handed_.size() > ring_.size()) {
    // Until half of them are free rather than enough for one batch, so that
    // the walk and the threads do not wake each other for every batch.
    waits_for_slots_ = true;
    pause_walk();
    slot_freed_.wait(lock, [this] { return half_free(); });
    walk_paused_ = waits_for_slots_ = false;
  }
  for (Job& job : handed_) {
    const std::uint64_t job_number = submitted_++;
    Slot& added = slot(job_number);
    added.job = std::move(job);
    if (added.job.kind == Job::kTrack) {
      added.stage = Stage::kToOpen;
      to_open_.emplace(0, added.job.disk_order, job_number);
    } else {
      make_ready(job_number);
    }
  }
  handed_.clear();
  // A thread that takes a batch wakes the next, if there is one.
  if (may_open()) {
    io_ready_.notify_one();
  }
}

void OrderedPool::list_ahead(std::shared_ptr<ListingAhead> ahead) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    listings_.push_back(std::move(ahead));
  }
  io_ready_.notify_one();
}

void OrderedPool::wait_for(const ListingAhead& ahead) {
  std::unique_lock<std::mutex> lock(mutex_);
  hand_over(lock);
  pause_walk();
  listing_read_.wait(lock, [&ahead] { return ahead.read; });
  walk_paused_ = false;
}

// While the walk hands in no more, files are opened in batches of what there is.
void OrderedPool::pause_walk() {
  walk_paused_ = true;
  if (may_open()) {
    io_ready_.notify_one();
  }
}

void OrderedPool::io_work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    io_ready_.wait(
        lock, [this] { return stopping_ || !listings_.empty() || may_read_ahead() || may_open(); });
    if (!listings_.empty()) {
      read_listing(lock);
    } else if (may_read_ahead()) {
      read_ahead_files(lock);
    } else if (may_open()) {
      open_batch(lock);
    } else {
      return;  // stopping: every job is done
    }
  }
}

void OrderedPool::read_listing(std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<ListingAhead> ahead = std::move(listings_.front());
  listings_.erase(listings_.begin());
  lock.unlock();
  ahead->listing = open_listing(*ahead->parent, ahead->name);
  // To its end where it is short, so that the walk waits on no read of it.
  while (ahead->listing.error == 0 && !ahead->ended &&
         ahead->entries.size() < ListingAhead::kEntriesAhead) {
    OrError<std::vector<DirEntry>> more = next_entries(ahead->listing.value);
    ahead->ended = more.value.empty();
    ahead->end_error = more.error;
    ahead->entries.insert(ahead->entries.end(), std::make_move_iterator(more.value.begin()),
                          std::make_move_iterator(more.value.end()));
  }
  lock.lock();
  ahead->read = true;
  listing_read_.notify_all();
}

void OrderedPool::open_batch(std::unique_lock<std::mutex>& lock) {
  std::array<std::uint64_t, kBatch> jobs;
  const std::size_t size = std::min(kBatch, to_open_.size());
  for (std::size_t i = 0; i < size; ++i) {
    jobs[i] = std::get<2>(take_next(to_open_, open_sweep_));
    slot(jobs[i]).stage = Stage::kBusy;
  }
  if (may_open()) {
    io_ready_.notify_one();
  }
  lock.unlock();
  for (std::size_t i = 0; i < size; ++i) {
    Slot& taken = slot(jobs[i]);
    taken.input = open_regular_file(taken.job.folder->directory, taken.job.name);
    if (taken.input) {
      taken.place = {disk_position(*taken.input), taken.job.disk_order, jobs[i]};
    }
  }
  lock.lock();
  for (std::size_t i = 0; i < size; ++i) {
    Slot& opened = slot(jobs[i]);
    if (opened.input) {
      opened.stage = Stage::kToRead;
      to_read_.insert(opened.place);
    } else {
      make_ready(jobs[i]);
    }
  }
}

// One thread at a time, so that the system is asked for the files in this
// order, each file's requests in one stream. Each may be extracted once its
// requests are made.
void OrderedPool::read_ahead_files(std::unique_lock<std::mutex>& lock) {
  reading_ahead_ = true;
  while (to_read_ahead()) {
    std::uint64_t job = next_extracted_;
    if (ahead_bytes_ < kAheadBytes) {
      job = std::get<2>(take_next(to_read_, read_sweep_));
    } else {
      to_read_.erase(slot(job).place);
    }
    Slot& taken = slot(job);
    taken.stage = Stage::kBusy;
    ahead_bytes_ += taken.input->size;
    lock.unlock();
    read_ahead(*taken.input);
    lock.lock();
    make_ready(job);
  }
  reading_ahead_ = false;
}

void OrderedPool::make_ready(std::uint64_t job) {
  slot(job).stage = Stage::kReady;
  if (job == next_extracted_) {
    extract_ready_.notify_one();
  }
}

void OrderedPool::extract_work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    extract_ready_.wait(lock, [this] { return stopping_ || may_extract(); });
    if (!may_extract()) {
      return;  // stopping: every job is done
    }
    while (may_extract()) {
      const std::uint64_t job = next_extracted_++;
      Slot& taken = slot(job);
      taken.stage = Stage::kBusy;
      // The next may be ready too, for another thread.
      if (may_extract()) {
        extract_ready_.notify_one();
      }
      const std::uint64_t read_ahead_bytes = taken.input ? taken.input->size : 0;
      lock.unlock();
      if (taken.job.kind != Job::kUnlistable) {
        taken.track = std::make_unique<StagedTrack>(extract_track(std::move(taken.input), output_));
      }
      lock.lock();
      taken.stage = Stage::kDone;
      ahead_bytes_ -= read_ahead_bytes;
      if (may_read_ahead()) {
        io_ready_.notify_one();
      }
      retire_done_jobs(lock);
    }
  }
}

// Publishes and prints, on whichever thread completed the next job, every job
// done and next in order, unless another thread is at it. A pass's lines go
// out in one write, and its jobs count as finished only after it.
void OrderedPool::retire_done_jobs(std::unique_lock<std::mutex>& lock) {
  if (retiring_) {
    return;
  }
  retiring_ = true;
  for (;;) {
    std::uint64_t end = finished_;
    while (end < submitted_ && slot(end).stage == Stage::kDone) {
      ++end;
    }
    if (end == finished_) {
      break;
    }
    lock.unlock();
    std::string text;
    for (std::uint64_t job = finished_; job < end; ++job) {
      Slot& done = slot(job);
      if (done.track) {
        const ExtractResult result = names_.publish(std::move(*done.track));
        text += console_line(done.job, &result);
      } else {
        text += console_line(done.job, nullptr);
      }
      // Lets go of the file's directory and staged output before the slot is reused.
      done = Slot{};
    }
    print(text);
    lock.lock();
    finished_ = end;
    if (finished_ == submitted_ || (waits_for_slots_ && half_free())) {
      slot_freed_.notify_all();
    }
  }
  retiring_ = false;
}

}  // namespace tolvane
