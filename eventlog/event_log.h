#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/log_level.h"
#include "eventlog/alert_work.h"
#include "eventlog/database_manager.h"
#include "eventlog/line_source.h"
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
  // In place of on_alert_stored for the alert lines of a written batch that the preparer (see
  // set_alert_preparer) made work of: that work, in order with the other batches' steps.
  virtual void on_alerts_stored(AlertWork& work) { (void)work; }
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
//
// Memory: only a window of recent lines (window_bytes of line store, 64 MiB by default) stays in
// memory, with the history rows and every line whose write was given up (never dropped). Older
// lines are released once written and read back from the store by row id when asked for
// (line(), log_data()), a page of kPageLines at a time on the read connection, which never
// waits for the writer; a few pages are cached.
class EventLog : public LineSource {
 public:
  static constexpr std::size_t kMaxDrainLines = 100000;
  static constexpr std::chrono::microseconds kDrainBudget{6000};
  static constexpr std::size_t kWindowBytes = std::size_t{64} << 20;
  static constexpr std::size_t kPageLines = 512;

  // The store must outlive the event log; after this, write to it only through
  // post_store_task.
  EventLog(DatabaseManager& store, std::function<void()> request_drain,
           std::size_t window_bytes = kWindowBytes);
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
  // The same, up to a point in time (for a caller that polls towards a deadline).
  bool flush(std::chrono::steady_clock::time_point deadline);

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

  // GUI thread. Every line the log view shows: history rows, then log_data. A line outside the
  // window is read back from the store; nothing when that read fails (the store is damaged or
  // busy), in which case the caller asks again later. The view stays valid until the next
  // call of line(), log_data() or log_data_view().
  std::size_t size() const override { return lines_.size(); }
  std::optional<LineView> line(std::size_t i) const override;

  // The window of resident lines (for measurements; index i of it is line i).
  const LogLines& lines() const noexcept { return lines_; }

  // The lines logged since start-up, in order of insertion (what the export writes). Both
  // throw StoreError when a line outside the window cannot be read back; the view of
  // log_data_view is valid as for line().
  std::size_t log_data_size() const noexcept { return lines_.size() - history_count_; }
  LogEntry log_data(std::size_t i) const;
  LineView log_data_view(std::size_t i) const;
  // Heap bytes of the lines held in memory: the window, the kept lines and the cached pages.
  std::size_t memory_bytes() const noexcept;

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
  // Any thread. From now on the alert lines of each batch handed to the store go through
  // preparer on the store writer's hook thread, beside the write, and once the batch is
  // written the listener is given the work (on_alerts_stored); the preparer must not touch
  // anything of the GUI thread. An empty preparer ends that.
  void set_alert_preparer(AlertPreparer preparer);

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
  // Releases written lines from the front of the window while it is over its size; lines
  // without a row id (history, given up) are copied to kept_ first.
  void trim_window();
  // The kept copy of line i, if it was kept.
  std::optional<LineView> kept_line(std::size_t i) const;

  struct Page {
    std::size_t first = 0;            // line index of the page's first slot
    std::vector<StoredLog> rows;      // the lines read back, in index order
    std::vector<std::int32_t> slot;   // per line of the page: index into rows, or -1
  };
  // Reads the page holding line i from the store; throws StoreError.
  std::unique_ptr<Page> read_page(std::size_t i) const;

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
  bool last_batch_stored_ = true;  // the last outcome taken was a written batch
  std::chrono::steady_clock::time_point last_failure_report_;

  std::size_t window_bytes_;
  std::size_t settled_upto_ = 0;           // lines before this have their store outcome
  LogLines kept_;                          // copies of released lines that have no row id
  std::vector<std::size_t> kept_index_;    // their line indices, increasing
  mutable std::list<std::unique_ptr<Page>> pages_;  // most recently used first
  mutable std::chrono::steady_clock::time_point last_read_failure_;
  mutable bool read_failed_ = false;

  // Last: the store thread reads lines_ and calls back into this object, so it stops first.
  std::unique_ptr<StoreWriter> writer_;
};

}  // namespace kavrelo
