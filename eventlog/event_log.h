#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/log_level.h"
#include "eventlog/log_entry.h"
#include "eventlog/log_lines.h"

namespace kavrelo {

class DatabaseManager;

// What the event log tells the main window. Both run on the GUI thread, inside drain().
class EventLogListener {
 public:
  virtual ~EventLogListener() = default;
  // Once per drain that appended lines: the view should update its range and scroll to the end.
  virtual void on_lines_appended() = 0;
  // Once for each alert line of a drain whose batch was stored, in order: the map step. An
  // exception thrown here ends only the map step of that line.
  virtual void on_alert_stored(std::string_view message) = 0;
};

// The one log of the system: a queue filled from any thread, and the insertion of its lines on
// the GUI thread in batches (drains). Each inserted line is stamped with the local time, kept in
// log_data and the line store, stored through the log store, and, when it is an alert that was
// stored, handed to the map step.
//
// Threading: log_alert may be called from any thread, also with other locks held; it only
// takes the queue's own mutex and, when the queue turns non-empty, calls request_drain, which
// must only post drain() to the GUI thread's event loop (a queued call) and return. Everything
// else (drain, load_historical_logs, lines, log_data, set_listener) is GUI thread only.
class EventLog {
 public:
  static constexpr std::size_t kMaxDrainLines = 100000;
  static constexpr std::chrono::microseconds kDrainBudget{6000};

  EventLog(DatabaseManager& store, std::function<void()> request_drain);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Any thread. Queues the line and returns at once; the line is inserted by a later drain.
  // Lines of one thread are inserted in the order of its calls.
  void log_alert(std::string_view message, LogLevel level = LogLevel::Alert);

  // GUI thread. Inserts queued lines, in order: at most max_lines, and fewer when the work is
  // estimated to take longer than `budget` (so that the event loop keeps turning). The batch
  // is stored in one transaction; when that fails its lines stay shown and in log_data,
  // unstored and without map step. Returns true when lines remain queued, in which case
  // request_drain() has been called again.
  bool drain(std::size_t max_lines = kMaxDrainLines,
             std::chrono::microseconds budget = kDrainBudget);

  // GUI thread, on the way out: drains until nothing is queued or `deadline` has passed, so
  // that lines logged just before the end are shown and stored although no event-loop turn
  // follows. True when nothing is left queued. Lines logged meanwhile by other threads are
  // taken too.
  bool flush(std::chrono::steady_clock::time_point deadline);

  // GUI thread, once, before the first drain: the 50 newest stored rows, oldest first, go into
  // the line store ahead of every line of this run. They are not in log_data, not stored again
  // and get no map step. An operational store error leaves the view without history; any other
  // store error is thrown (StoreError). Notifies the listener when rows were loaded.
  void load_historical_logs();

  // The store the log view paints: history rows, then log_data.
  const LogLines& lines() const noexcept { return lines_; }

  // The lines logged since start-up, in order of insertion (what the export writes).
  std::size_t log_data_size() const noexcept { return lines_.size() - history_count_; }
  LogEntry log_data(std::size_t i) const;
  LineView log_data_view(std::size_t i) const noexcept { return lines_[history_count_ + i]; }

  // GUI thread. Lines waiting for a drain (for tests and measurements).
  std::size_t queued() const;

  void set_listener(EventLogListener* listener) noexcept { listener_ = listener; }

 private:
  struct Pending {
    std::size_t offset;
    std::uint32_t length;
    LogLevel level;
  };
  // The queue is a list of blocks of bounded size, so that an append under the lock never
  // copies what is already queued, however long the queue has grown.
  struct Block {
    std::string bytes;
    std::vector<Pending> items;
  };

  // Swaps the filled incoming blocks for the drained ones; false when nothing came in.
  bool take_incoming();
  // Gives a drained block's memory back.
  void release_block(Block& block);

  DatabaseManager& store_;
  std::function<void()> request_drain_;
  EventLogListener* listener_ = nullptr;

  mutable std::mutex mutex_;
  std::vector<Block> incoming_;  // guarded by mutex_
  bool drain_requested_ = false; // guarded by mutex_: set while lines wait for a drain

  // GUI thread only.
  std::vector<Block> taken_;
  std::size_t taken_block_ = 0;  // first block of taken_ with lines left
  std::size_t taken_pos_ = 0;    // first line left in that block
  double ns_per_line_ = 4000.0;  // estimated drain cost per line; starts high (cold caches)
  LogLines lines_;
  std::size_t history_count_ = 0;
  std::string stamp_;
  std::time_t stamp_second_ = -1;
};

}  // namespace kavrelo
