#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventlog/alert_work.h"
#include "eventlog/database_manager.h"
#include "eventlog/store_status.h"

namespace kavrelo {

// What became of one batch handed to the store thread.
struct BatchOutcome {
  std::size_t first_line = 0;  // the caller's index of the batch's first line
  std::size_t count = 0;
  bool stored = false;         // false: given up for a real error, nothing of it stored
  std::int64_t first_id = 0;   // when stored: the row id of the first line, the others follow
  StoreStatus failure;         // when given up: why (Full or Failing, with the detail)
  std::unique_ptr<AlertWork> work;  // when stored: what the batch hook made of it, if anything
};

// Store thread, after a batch is written: its rows (see AlertWork).
using BatchHook = std::function<std::unique_ptr<AlertWork>(const std::vector<LogRow>& rows)>;

// The store thread: the one thread that writes to the log store once it runs. Batches of rows
// are written in the order handed over, each in one transaction (consecutive batches may share
// one). A batch that meets another program's lock (DatabaseManager::is_transient) is retried
// until it is written, with every later batch waiting behind it; a batch that meets a real
// error (full disk, I/O error, read-only or damaged file, or any exception) is given up and the
// next batch is tried. A failure of one batch in a shared transaction does not cost the
// others: they are then written one by one.
//
// Threading: a second thread runs the batch hook (see set_batch_hook). submit, post, take_outcomes, status and wait_idle may be called from any thread
// and never wait for a write (they only take the queue's mutex). on_progress runs on the
// store thread, without the queue's mutex held, whenever outcomes are ready or the status
// changed; it must only hand work to another thread and return. The rows' texts must stay
// valid and unchanged until their batch's outcome has been taken.
class StoreWriter {
 public:
  // A batch waiting longer than this makes the status Waiting.
  static constexpr std::chrono::milliseconds kWaitingAfter{3000};

  StoreWriter(DatabaseManager& store, std::function<void()> on_progress);
  // Stops the thread: a write in progress finishes (bounded by the store's busy timeout), the
  // rest of the queue is abandoned unwritten.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Queues a batch; its outcome will carry first_line and rows.size().
  void submit(std::size_t first_line, std::vector<LogRow> rows);
  // Queues a task to run on the store thread, in order with the batches. A transient
  // StoreError makes it run again later, like a batch; any other exception ends it.
  void post(std::function<void(DatabaseManager&)> task);
  // Runs hook on every batch submitted from now on, on a thread of its own beside the writes,
  // in order; a written batch's outcome waits for it and carries its work. A batch given up
  // carries none; an exception of the hook only leaves that outcome without work.
  void set_batch_hook(BatchHook hook);

  // The outcomes since the last call, in the order the batches were submitted.
  std::vector<BatchOutcome> take_outcomes();
  StoreStatus status() const;
  // Lines submitted and not yet written or given up.
  std::size_t pending_lines() const;
  // Waits until every queued batch and task is done, or until the deadline; true when done.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);

 private:
  using Clock = std::chrono::steady_clock;
  enum class HookState { None, Waiting, Running, Done };
  struct Job {
    std::size_t first_line = 0;
    std::shared_ptr<const BatchHook> hook;  // guarded, as the two below
    HookState hook_state = HookState::None;
    std::unique_ptr<AlertWork> work;
    std::vector<LogRow> rows;
    std::function<void(DatabaseManager&)> task;  // set for a task, empty for a batch
    Clock::time_point submitted;
  };
  enum class Result { Done, Retry, Failed };

  void run();
  void run_hooks();
  void push(std::unique_ptr<Job> job);
  // Writes (or runs) the jobs, outside the mutex. failure is set when Failed, first_id (the
  // first row's id) when batches were written.
  Result attempt(const std::vector<Job*>& jobs, StoreStatus& failure, std::int64_t& first_id);
  // The status the queue and the last failure call for; mutex_ held.
  StoreStatus current_status(Clock::time_point now) const;

  DatabaseManager& store_;
  std::function<void()> on_progress_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;            // queue grew, a job finished, or stop
  std::deque<std::unique_ptr<Job>> queue_;     // guarded; the front jobs may be in progress
  std::vector<BatchOutcome> outcomes_;         // guarded
  std::size_t pending_lines_ = 0;              // guarded
  bool busy_ = false;                          // guarded: a job is being written
  bool stop_ = false;                          // guarded
  StoreStatus failure_;                        // guarded: the last batch given up, until one stores
  StoreStatus reported_;                       // guarded: the status last announced
  std::size_t write_singly_ = 0;               // store thread: batches to write one by one
  std::shared_ptr<const BatchHook> hook_;      // guarded

  std::thread hook_thread_;
  std::thread thread_;  // last: starts after everything it uses
};

}  // namespace kavrelo
