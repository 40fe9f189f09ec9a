#include "eventlog/store_writer.h"

#include <sqlite3.h>

#include <exception>
#include <utility>

namespace kavrelo {

namespace {
// Rows per shared transaction: large enough that a backlog is written at full speed, small
// enough that one transaction holds the file's lock for a fraction of a second.
constexpr std::size_t kMaxRowsPerTransaction = 50000;
// Between two tries of a locked write (each try itself waits the store's busy timeout).
constexpr std::chrono::milliseconds kRetryPause{50};
}  // namespace

StoreWriter::StoreWriter(DatabaseManager& store, std::function<void()> on_progress)
    : store_(store),
      on_progress_(std::move(on_progress)),
      hook_thread_([this] { run_hooks(); }),
      thread_([this] { run(); }) {}

StoreWriter::~StoreWriter() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  hook_thread_.join();
}

void StoreWriter::push(std::unique_ptr<Job> job) {
  job->submitted = Clock::now();
  {
    const std::lock_guard lock(mutex_);
    pending_lines_ += job->rows.size();
    if (!job->task && hook_ != nullptr) {
      job->hook = hook_;
      job->hook_state = HookState::Waiting;
    }
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void StoreWriter::submit(std::size_t first_line, std::vector<LogRow> rows) {
  auto job = std::make_unique<Job>();
  job->first_line = first_line;
  job->rows = std::move(rows);
  push(std::move(job));
}

void StoreWriter::post(std::function<void(DatabaseManager&)> task) {
  auto job = std::make_unique<Job>();
  job->task = std::move(task);
  push(std::move(job));
}

void StoreWriter::set_batch_hook(BatchHook hook) {
  auto shared = hook ? std::make_shared<const BatchHook>(std::move(hook)) : nullptr;
  const std::lock_guard lock(mutex_);
  hook_ = std::move(shared);
}

std::vector<BatchOutcome> StoreWriter::take_outcomes() {
  std::vector<BatchOutcome> taken;
  const std::lock_guard lock(mutex_);
  std::swap(taken, outcomes_);
  return taken;
}

StoreStatus StoreWriter::status() const {
  const std::lock_guard lock(mutex_);
  return reported_;
}

std::size_t StoreWriter::pending_lines() const {
  const std::lock_guard lock(mutex_);
  return pending_lines_;
}

bool StoreWriter::wait_idle(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return queue_.empty() && !busy_; });
}

StoreStatus StoreWriter::current_status(Clock::time_point now) const {
  if (failure_.state != StoreState::Ok) return failure_;
  if (!queue_.empty() && now - queue_.front()->submitted > kWaitingAfter) {
    return StoreStatus{StoreState::Waiting, {}};
  }
  return {};
}

StoreWriter::Result StoreWriter::attempt(const std::vector<Job*>& jobs, StoreStatus& failure,
                                         std::int64_t& first_id) {
  try {
    if (jobs.front()->task) {
      jobs.front()->task(store_);
    } else if (jobs.size() == 1) {
      first_id = store_.add_logs(jobs.front()->rows);
    } else {
      std::size_t total = 0;
      for (const Job* job : jobs) total += job->rows.size();
      std::vector<LogRow> rows;
      rows.reserve(total);
      for (const Job* job : jobs) rows.insert(rows.end(), job->rows.begin(), job->rows.end());
      first_id = store_.add_logs(rows);
    }
    return Result::Done;
  } catch (const StoreError& e) {
    if (DatabaseManager::is_transient(e.sqlite_code())) return Result::Retry;
    failure.state = (e.sqlite_code() & 0xff) == SQLITE_FULL ? StoreState::Full
                                                             : StoreState::Failing;
    failure.detail = e.what();
  } catch (const std::exception& e) {
    failure = StoreStatus{StoreState::Failing, e.what()};
  } catch (...) {
    failure = StoreStatus{StoreState::Failing, "error desconocido"};
  }
  return Result::Failed;
}

// The batch hook of each queued batch, in order, beside the writes (a batch's outcome waits
// for its work, not the next write).
void StoreWriter::run_hooks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job* next = nullptr;
    changed_.wait(lock, [&] {
      if (stop_) return true;
      for (const auto& job : queue_) {
        if (job->hook_state == HookState::Waiting) {
          next = job.get();
          return true;
        }
      }
      return false;
    });
    if (stop_) break;
    next->hook_state = HookState::Running;
    const std::shared_ptr<const BatchHook> hook = next->hook;
    lock.unlock();
    std::unique_ptr<AlertWork> work;
    try {
      work = (*hook)(next->rows);
    } catch (...) {
      // The batch's outcome goes without work.
    }
    lock.lock();
    next->work = std::move(work);
    next->hook_state = HookState::Done;
    changed_.notify_all();
  }
}

void StoreWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;

    // The front jobs: one task, or consecutive batches up to the transaction's size.
    std::vector<Job*> jobs;
    try {
      std::size_t rows = 0;
      for (const auto& job : queue_) {
        if (!jobs.empty() &&
            (job->task || rows + job->rows.size() > kMaxRowsPerTransaction)) {
          break;
        }
        jobs.push_back(job.get());
        rows += job->rows.size();
        if (job->task || write_singly_ > 0) break;
      }
      // Reserved before the write: once written, a batch's outcome must be recorded.
      outcomes_.reserve(outcomes_.size() + jobs.size());
    } catch (...) {
      // Out of memory: try again in a moment rather than end the thread.
      changed_.wait_for(lock, kRetryPause, [this] { return stop_; });
      continue;
    }
    busy_ = true;
    lock.unlock();
    StoreStatus failure;
    std::int64_t first_id = 0;
    const Result result = attempt(jobs, failure, first_id);
    lock.lock();

    bool progress = false;
    if (result == Result::Done || (result == Result::Failed && jobs.size() == 1)) {
      // The jobs leave the queue: the hook thread must be done with them. A written batch
      // waits for its work (started when it was queued); a batch given up gets none.
      for (Job* job : jobs) {
        if (result != Result::Done && job->hook_state == HookState::Waiting) {
          job->hook_state = HookState::None;
        }
      }
      changed_.wait(lock, [&] {
        for (const Job* job : jobs) {
          if (job->hook_state == HookState::Running) return false;
          if (job->hook_state == HookState::Waiting && !stop_) return false;
        }
        return true;
      });
    }
    if (result == Result::Retry) {
      // The front jobs stay where they are and are tried again after a pause.
    } else if (result == Result::Failed && jobs.size() > 1) {
      // One of them is at fault: try each on its own, so that only that one is given up.
      write_singly_ = jobs.size();
    } else {
      for (std::size_t j = 0; j < jobs.size(); ++j) {
        Job* job = jobs[j];
        if (!job->task) {
          const bool stored = result == Result::Done;
          outcomes_.push_back(
              BatchOutcome{job->first_line, job->rows.size(), stored, stored ? first_id : 0,
                           {}, nullptr});
          if (stored && job->hook_state == HookState::Done) {
            outcomes_.back().work = std::move(jobs[j]->work);
          }
          if (!stored) {
            try {
              outcomes_.back().failure = failure;
            } catch (...) {
              // Out of memory: the outcome says it was given up, without the reason.
              outcomes_.back().failure.state = failure.state;
            }
          }
          first_id += static_cast<std::int64_t>(job->rows.size());
          pending_lines_ -= job->rows.size();
          failure_ = result == Result::Done ? StoreStatus{} : failure;
          progress = true;
        }
      }
      for (std::size_t i = 0; i < jobs.size(); ++i) queue_.pop_front();
      if (write_singly_ > 0) --write_singly_;
    }
    const StoreStatus status = current_status(Clock::now());
    if (!(status == reported_)) {
      reported_ = status;
      progress = true;
    }
    if (progress && on_progress_) {
      lock.unlock();
      try {
        on_progress_();
      } catch (...) {
        // Nothing to tell: the next outcome asks again.
      }
      lock.lock();
    }
    // Idle only now, so that whoever waited for it finds the progress already announced.
    busy_ = false;
    changed_.notify_all();
    if (result == Result::Retry) {
      changed_.wait_for(lock, kRetryPause, [this] { return stop_; });
    }
  }
}

}  // namespace kavrelo
