#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/log_level.h"
#include "eventlog/log_entry.h"
#include "eventlog/log_lines.h"
#include "eventlog/row_id_map.h"
#include "eventlog/store_status.h"

namespace kavrelo {

class DatabaseManager;
class StoreWriter;

// What the event log tells the main window. All run on the GUI thread, inside drain() or
// flush(). An exception thrown by any of them is absorbed: it ends only that call.
class EventLogListener {
 public:
  virtual ~EventLogListener() = default;
  // Once per drain that appended lines: the view should update its range and scroll to the end.
  virtual void on_lines_appended() = 0;
  // Once for each alert line whose batch has been written to the store, in order, after that
  // write: the map step. Lines whose batch was given up get none.
  virtual void on_alert_stored(std::string_view message) = 0;
  // When the store's state changes (see StoreStatus): the store indicator.
  virtual void on_store_status(const StoreStatus& status) { (void)status; }
};

// The one log of the system: a queue filled from any thread, and the insertion of its lines on
// the GUI thread in batches (drains). Each inserted line is stamped with the local time, kept in
// log_data and the line store, and handed with its batch to the store thread (StoreWriter),
// which writes it while the GUI thread goes on; once the batch is written, its alert lines get
// the map step. A batch that meets another program's lock waits and is written, in order, when
// the lock goes; a batch that meets a real error (full disk, I/O, read-only, damaged file) is
// given up: its lines stay shown and in log_data, unstored, without map step, and the first
// such failure after a working store is reported by one "ERROR_CRITICO: " line (at most one a
// minute).
//
// Threading: log_alert and post_store_task may be called from any thread, also with other
// locks held; log_alert only takes the queue's own mutex and, when nothing is pending, calls
// request_drain, which must only post drain() to the GUI thread's event loop (a queued call)
// and return. The store thread calls request_drain too, when a write finished or the store's
// state changed. Everything else (drain, flush, load_historical_logs, lines, log_data,
// set_listener, the store figures) is GUI thread only. No call made on the GUI thread waits
// for SQLite, except load_historical_logs (one short read at start-up) and flush (bounded).
class EventLog {
 public:
  static constexpr std::size_t kMaxDrainLines = 100000;
  static constexpr std::chrono::microseconds kDrainBudget{6000};

  // The store must outlive the event log; after this, write to it only through
  // post_store_task.
  EventLog(DatabaseManager& store, std::function<void()> request_drain);
  // Stops the store thread; batches not yet written are abandoned (see flush).
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Any thread. Queues the line and returns at once; the line is inserted by a later drain.
  // Lines of one thread are inserted in the order of its calls.
  void log_alert(std::string_view message, LogLevel level = LogLevel::Alert);

  // GUI thread. First takes what the store thread finished (map steps, state changes), then
  // inserts queued lines, in order: at most max_lines, and fewer when the work is estimated to
  // take longer than `budget` (so that the event loop keeps turning), and hands them to the
  // store thread. Never throws and never waits for the store: a line whose insertion fails
  // (out of memory) is skipped and counted in dropped_lines(), the rest goes on. Returns true
  // when work remains, in which case request_drain() has been called again.
  bool drain(std::size_t max_lines = kMaxDrainLines,
             std::chrono::microseconds budget = kDrainBudget);

  // GUI thread. Inserts every queued line and waits for the store thread to write everything
  // handed to it, then runs the map steps: for the end of the process (nothing else is shown
  // or stored after it) and for tests. Gives up at the timeout; true when all was shown and
  // written (or given up for a real error) in time.
  bool flush(std::chrono::milliseconds timeout);

  // GUI thread, once, before the first drain: the 50 newest stored rows, oldest first, go into
  // the line store ahead of every line of this run. They are not in log_data, not stored again
  // and get no map step. An operational store error leaves the view without history; any other
  // store error is thrown (StoreError, naming the file). Notifies the listener when rows were
  // loaded.
  void load_historical_logs();

  // Any thread. Runs task on the store thread, in order with the batches written there (for
  // the store's other tables). A transient StoreError runs it again later; any other
  // exception ends it.
  void post_store_task(std::function<void(DatabaseManager&)> task);

  // The store the log view paints: history rows, then log_data.
  const LogLines& lines() const noexcept { return lines_; }

  // The lines logged since start-up, in order of insertion (what the export writes).
  std::size_t log_data_size() const noexcept { return lines_.size() - history_count_; }
  LogEntry log_data(std::size_t i) const;
  LineView log_data_view(std::size_t i) const noexcept { return lines_[history_count_ + i]; }

  // GUI thread. Lines waiting for a drain (for tests and measurements).
  std::size_t queued() const;
  // GUI thread. The store's state as last told to the listener.
  const StoreStatus& store_status() const noexcept { return store_status_; }
  // GUI thread. Lines of log_data given up by the store (shown, never stored); lines handed to
  // the store thread and not yet written; lines that could not be inserted at all.
  std::size_t unstored_lines() const noexcept { return unstored_lines_; }
  std::size_t pending_store_lines() const;
  std::size_t dropped_lines() const noexcept { return dropped_lines_; }
  // GUI thread. The store's row id of line i of log_data, once its batch is written; nothing
  // for a line not written (yet).
  std::optional<std::int64_t> stored_id(std::size_t i) const {
    return row_ids_.id_of(history_count_ + i);
  }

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
  // Inserts up to `wanted` queued lines into the line store and hands them to the store
  // thread; gives the number inserted.
  std::size_t insert_queued(std::size_t wanted);
  // Map steps of the written batches, the record of the given-up ones, the store's state.
  void settle_store();
  // Store thread: a write finished or the state changed.
  void on_store_progress();
  // Asks for the next drain when work remains; never throws.
  bool request_more();

  DatabaseManager& store_;
  std::function<void()> request_drain_;
  EventLogListener* listener_ = nullptr;

  mutable std::mutex mutex_;
  std::vector<Block> incoming_;  // guarded by mutex_
  bool drain_requested_ = false; // guarded by mutex_: set while a drain is pending
  bool store_news_ = false;      // guarded by mutex_: the store thread has something to settle

  // GUI thread only.
  std::vector<Block> taken_;
  std::size_t taken_block_ = 0;  // first block of taken_ with lines left
  std::size_t taken_pos_ = 0;    // first line left in that block
  double ns_per_line_ = 4000.0;  // estimated drain cost per line; starts high (cold caches)
  LogLines lines_;
  std::size_t history_count_ = 0;
  std::string stamp_;
  std::time_t stamp_second_ = -1;
  StoreStatus store_status_;
  RowIdMap row_ids_;  // line index (history included) to row id
  std::size_t unstored_lines_ = 0;
  std::size_t dropped_lines_ = 0;
  bool failure_reported_ = false;
  std::chrono::steady_clock::time_point last_failure_report_;

  // Last: the store thread reads lines_ and calls back into this object, so it stops first.
  std::unique_ptr<StoreWriter> writer_;
};

}  // namespace kavrelo
