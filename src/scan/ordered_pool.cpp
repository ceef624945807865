#include "scan/ordered_pool.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "platform/console.h"

namespace tolvane {
namespace {

std::string path_of(const Folder& folder) {
  return folder.parent ? path_of(*folder.parent) + kPathSeparator + folder.name : folder.name;
}

// `result` is empty for a directory that could not be listed.
std::string console_line(const Job& job, const std::optional<ExtractResult>& result) {
  const std::string path = quoted_path(path_of(*job.folder) + kPathSeparator + job.name);
  if (!result) {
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

// Takes from `places` the next up from `last`, or the lowest once past the
// highest, as a disk's own elevator takes its requests.
std::uint64_t take_next(std::set<std::pair<std::uint64_t, std::uint64_t>>& places,
                        std::pair<std::uint64_t, std::uint64_t>& last) {
  auto next = places.lower_bound(last);
  next = next == places.end() ? places.begin() : next;
  last = *next;
  places.erase(next);
  return last.second;
}

}  // namespace

OrderedPool::OrderedPool(unsigned in_flight, std::size_t window, const OutputDir& output)
    : output_(output), names_(output), ring_(std::max(window, 2 * kBatch)) {
  const unsigned io = std::max(in_flight, 1U);
  const unsigned extracting = std::clamp(std::thread::hardware_concurrency(), 1U, io);
  for (unsigned i = 0; i < io + extracting; ++i) {
    threads_.emplace_back([this, i, io] { i < io ? io_work() : extract_work(); });
  }
}

OrderedPool::~OrderedPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  hand_over(lock);
  listings_.clear();
  walk_waits_.wait(lock, [this] { return finished_ == submitted_; });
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
    walk_waits_.wait(lock, [this] { return half_free(); });
    waits_for_slots_ = false;
  }
  for (Job& job : handed_) {
    Slot& added = slot(submitted_);
    added.job = std::move(job);
    if (added.job.kind == Job::kTrack) {
      to_open_.emplace(added.job.disk_order, submitted_);
    } else {
      make_ready(submitted_);
    }
    ++submitted_;
  }
  handed_.clear();
  io_ready_.notify_one();  // a thread that takes a batch wakes the next, if there is one
}

void OrderedPool::list_ahead(std::shared_ptr<Folder> folder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  listings_.push_back(std::move(folder));
  io_ready_.notify_one();
}

void OrderedPool::wait_for(const Folder& folder) {
  std::unique_lock<std::mutex> lock(mutex_);
  hand_over(lock);
  walk_waits_.wait(lock, [&folder] { return folder.read; });
}

void OrderedPool::io_work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    io_ready_.wait(lock, [this] {
      return stopping_ || !listings_.empty() || may_read_ahead() || !to_open_.empty();
    });
    if (!listings_.empty()) {
      read_listing(lock);
    } else if (may_read_ahead()) {
      read_ahead_files(lock);
    } else if (!to_open_.empty()) {
      open_batch(lock);
    } else {
      return;  // stopping: every job is done
    }
  }
}

void OrderedPool::read_listing(std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<Folder> folder = std::move(listings_.front());
  listings_.erase(listings_.begin());
  lock.unlock();
  folder->listing = open_listing(folder->parent->listing.value, folder->name);
  // To its end where it is short, so that the walk waits on no read of it.
  while (folder->listing.error == 0 && !folder->ended &&
         folder->entries.size() < Folder::kEntriesAhead) {
    OrError<std::vector<DirEntry>> more = next_entries(folder->listing.value);
    folder->ended = more.value.empty();
    folder->end_error = more.error;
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
  }
  io_ready_.notify_one();  // for the next batch, if there is one
  for (std::size_t i = 0; i < size; ++i) {
    Slot& taken = slot(jobs[i]);
    lock.unlock();
    taken.input = open_regular_file(taken.job.folder->listing.value.directory, taken.job.name);
    lock.lock();
    if (taken.input) {
      to_read_.emplace(taken.job.disk_order, jobs[i]);
      if (may_read_ahead()) {
        io_ready_.notify_one();
      }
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
      job = take_next(to_read_, read_sweep_);
    } else {
      to_read_.erase({slot(job).job.disk_order, job});
    }
    const Slot& taken = slot(job);
    ahead_bytes_ += taken.input->size;
    lock.unlock();
    read_ahead(*taken.input);
    lock.lock();
    make_ready(job);
  }
  reading_ahead_ = false;
}

void OrderedPool::make_ready(std::uint64_t job) {
  slot(job).ready = true;
  if (job == next_extracted_) {
    extract_ready_.notify_one();
  }
}

void OrderedPool::extract_work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    extract_ready_.wait(lock, [this] { return stopping_ || next_ready(); });
    if (!next_ready()) {
      return;  // stopping: every job is done
    }
    Slot& taken = slot(next_extracted_++);
    if (next_ready()) {
      extract_ready_.notify_one();  // for another thread
    }
    const std::uint64_t read_ahead_bytes = taken.input ? taken.input->size : 0;
    lock.unlock();
    if (taken.job.kind != Job::kUnlistable) {
      taken.track = std::make_unique<StagedTrack>(extract_track(taken.input, output_));
    }
    lock.lock();
    taken.done = true;
    ahead_bytes_ -= read_ahead_bytes;
    if (may_read_ahead()) {
      io_ready_.notify_one();
    }
    retire_done_jobs(lock);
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
    while (end < submitted_ && slot(end).done) {
      ++end;
    }
    if (end == finished_) {
      break;
    }
    lock.unlock();
    std::string text;
    for (std::uint64_t job = finished_; job < end; ++job) {
      Slot& done = slot(job);
      text +=
          console_line(done.job, done.track ? std::optional(names_.publish(std::move(*done.track)))
                                            : std::nullopt);
      done = Slot{};  // lets go of its directory and staged output before the slot is reused
    }
    print(text);
    lock.lock();
    finished_ = end;
    if (finished_ == submitted_ || (waits_for_slots_ && half_free())) {
      walk_waits_.notify_all();
    }
  }
  retiring_ = false;
}

}  // namespace tolvane
