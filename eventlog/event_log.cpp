#include "eventlog/event_log.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "eventlog/database_manager.h"
#include "eventlog/local_time.h"
#include "eventlog/store_writer.h"

namespace kavrelo {

namespace {
constexpr std::size_t kMinDrainLines = 64;
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
constexpr int kHistoryRows = 50;
constexpr std::chrono::seconds kFailureReportEvery{60};
constexpr std::size_t kCachedPages = 16;
constexpr std::chrono::milliseconds kReadRetryAfter{250};
}  // namespace

EventLog::EventLog(DatabaseManager& store, std::function<void()> request_drain,
                   std::size_t window_bytes)
    : store_(store), request_drain_(std::move(request_drain)), window_bytes_(window_bytes) {
  writer_ = std::make_unique<StoreWriter>(store_, [this] { on_store_progress(); });
}

EventLog::~EventLog() { writer_.reset(); }

void EventLog::log_alert(std::string_view message, LogLevel level) {
  if (message.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("log line longer than 4 GiB");
  }
  bool request = false;
  {
    std::lock_guard lock(mutex_);
    if (incoming_.empty() ||
        (incoming_.back().bytes.size() + message.size() > kBlockBytes &&
         !incoming_.back().items.empty())) {
      incoming_.emplace_back();
      incoming_.back().bytes.reserve(std::max(kBlockBytes, message.size()));
    }
    Block& block = incoming_.back();
    block.items.push_back(
        Pending{block.bytes.size(), static_cast<std::uint32_t>(message.size()), level});
    block.bytes.append(message);
    if (!drain_requested_) {
      drain_requested_ = true;
      request = true;
    }
  }
  // Outside the lock: posting may take the event loop's own lock.
  if (request) request_drain_();
}

std::size_t EventLog::queued() const {
  std::size_t count = 0;
  for (std::size_t b = taken_block_; b < taken_.size(); ++b) count += taken_[b].items.size();
  count -= taken_block_ < taken_.size() ? taken_pos_ : 0;
  std::lock_guard lock(mutex_);
  for (const Block& block : incoming_) count += block.items.size();
  return count;
}

void EventLog::release_block(Block& block) {
  // Swapped out, not assigned: a string's move assignment may keep its own buffer.
  Block released;
  std::swap(block, released);
}

bool EventLog::take_incoming() {
  taken_.clear();
  taken_block_ = 0;
  taken_pos_ = 0;
  std::lock_guard lock(mutex_);
  std::swap(incoming_, taken_);
  return !taken_.empty();
}

std::size_t EventLog::pending_store_lines() const { return writer_->pending_lines(); }

void EventLog::post_store_task(std::function<void(DatabaseManager&)> task) {
  writer_->post(std::move(task));
}

void EventLog::on_store_progress() {
  bool request = false;
  {
    std::lock_guard lock(mutex_);
    store_news_ = true;
    if (!drain_requested_) {
      drain_requested_ = true;
      request = true;
    }
  }
  if (request) request_drain_();
}

std::size_t EventLog::insert_queued(std::size_t wanted) {
  std::vector<LogRow> rows;
  const std::size_t first_line = lines_.size();
  std::size_t count = 0;
  try {
    while (count < wanted) {
      if (taken_block_ >= taken_.size() && !take_incoming()) break;
      Block& block = taken_[taken_block_];
      const std::size_t n = std::min(wanted - count, block.items.size() - taken_pos_);
      rows.reserve(rows.size() + n);  // so that no push_back below can throw
      for (std::size_t i = 0; i < n; ++i) {
        const Pending& item = block.items[taken_pos_];
        // Past this line whatever happens: a line that cannot be inserted must not stop the
        // queue, and one that was inserted must not be inserted again.
        ++taken_pos_;
        try {
          const std::time_t now = std::time(nullptr);
          if (now != stamp_second_) {
            stamp_ = format_local_time(now);
            stamp_second_ = now;
          }
          lines_.append(stamp_, item.level,
                        std::string_view(block.bytes).substr(item.offset, item.length));
        } catch (...) {
          ++dropped_lines_;
          continue;
        }
        // The line store's bytes never move: the rows may point into it.
        const LineView line = lines_[lines_.size() - 1];
        rows.push_back(LogRow{line.timestamp, line.level_text, line.message});
      }
      count += n;
      if (taken_pos_ >= block.items.size()) {
        release_block(block);
        ++taken_block_;
        taken_pos_ = 0;
      }
    }
  } catch (...) {
    // Out of memory between lines: what was inserted is handed over below, the rest waits.
  }
  if (!rows.empty()) {
    const std::size_t inserted = rows.size();
    try {
      writer_->submit(first_line, std::move(rows));
    } catch (...) {
      unstored_lines_ += inserted;
    }
  }
  return lines_.size() - first_line;
}

void EventLog::settle_store() {
  {
    std::lock_guard lock(mutex_);
    store_news_ = false;
  }
  // A failure is news when the batch before it was written: the store thread may be writing
  // again by now (a backlog after a lock), so its present state need not show the failure.
  std::optional<StoreStatus> new_failure;
  for (const BatchOutcome& outcome : writer_->take_outcomes()) {
    settled_upto_ = std::max(settled_upto_, outcome.first_line + outcome.count);
    if (!outcome.stored) {
      unstored_lines_ += outcome.count;
      if (last_batch_stored_ && !new_failure) new_failure = outcome.failure;
      last_batch_stored_ = false;
      continue;
    }
    last_batch_stored_ = true;
    try {
      row_ids_.add(outcome.first_line, outcome.first_id, outcome.count);
    } catch (...) {
      // Out of memory: those lines only lose their way back from the store.
    }
    if (listener_ == nullptr) continue;
    if (outcome.work != nullptr) {
      try {
        listener_->on_alerts_stored(*outcome.work);
      } catch (...) {
        // A failed map step ends only the map steps of that batch.
      }
      continue;
    }
    for (std::size_t i = outcome.first_line; i < outcome.first_line + outcome.count; ++i) {
      const LineView line = lines_[i];
      if (line.level != LogLevel::Alert) continue;
      try {
        listener_->on_alert_stored(line.message);
      } catch (...) {
        // A failed map step ends only that line's map step.
      }
    }
  }
  trim_window();
  const StoreStatus status = writer_->status();
  if (!(status == store_status_)) {
    store_status_ = status;
    if (listener_ != nullptr) {
      try {
        listener_->on_store_status(store_status_);
      } catch (...) {
      }
    }
  }
  // Said once, not once per batch: this line meets the same failure. Near a full disk small
  // batches may still fit between failing large ones; that is said once a minute at most.
  const auto now = std::chrono::steady_clock::now();
  if (new_failure &&
      (!failure_reported_ || now - last_failure_report_ >= kFailureReportEvery)) {
    failure_reported_ = true;
    last_failure_report_ = now;
    log_alert("ERROR_CRITICO: No se pudo guardar el registro en la base de datos \"" +
              store_.db_path() + "\": " + new_failure->detail);
  }
}

void EventLog::set_alert_preparer(AlertPreparer preparer) {
  if (!preparer) {
    writer_->set_batch_hook({});
    return;
  }
  writer_->set_batch_hook(
      [preparer = std::move(preparer)](const std::vector<LogRow>& rows) -> std::unique_ptr<AlertWork> {
        const std::string_view alert = level_text(LogLevel::Alert);
        std::vector<std::string_view> alerts;
        for (const LogRow& row : rows) {
          if (row.level == alert) alerts.push_back(row.message);
        }
        if (alerts.empty()) return nullptr;
        return preparer(alerts);
      });
}

bool EventLog::request_more() {
  bool remaining = false;
  {
    std::lock_guard lock(mutex_);
    remaining = taken_block_ < taken_.size() || !incoming_.empty() || store_news_;
    drain_requested_ = remaining;
  }
  if (!remaining) return false;
  try {
    request_drain_();
  } catch (...) {
    // Not posted: the next log_alert or store outcome asks again.
    std::lock_guard lock(mutex_);
    drain_requested_ = false;
  }
  return true;
}

bool EventLog::drain(std::size_t max_lines, std::chrono::microseconds budget) {
  const auto started = std::chrono::steady_clock::now();
  try {
    settle_store();
  } catch (...) {
    // Out of memory while settling: the store's outcomes are taken again next time.
  }

  const double budget_ns = std::chrono::duration<double, std::nano>(budget).count();
  const auto affordable =
      static_cast<std::size_t>(std::max(budget_ns / ns_per_line_, double(kMinDrainLines)));
  const std::size_t count = insert_queued(std::min(max_lines, affordable));

  if (listener_ != nullptr && count > 0) {
    try {
      listener_->on_lines_appended();
    } catch (...) {
      // The view catches up at the next drain.
    }
  }

  if (count >= kMinDrainLines) {
    const double spent = std::chrono::duration<double, std::nano>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    // Up at once after a slow drain, down slowly: a long pause is worse than a short batch.
    const double observed = std::max(spent / double(count), 1.0);
    ns_per_line_ = observed > ns_per_line_ ? observed : 0.8 * ns_per_line_ + 0.2 * observed;
  }
  return request_more();
}

bool EventLog::flush(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  return flush(std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(left)));
}

bool EventLog::flush(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool lines_left = queued() > 0;
    while (lines_left && std::chrono::steady_clock::now() < deadline) {
      drain(kMaxDrainLines, std::chrono::microseconds(50000));
      lines_left = queued() > 0;
    }
    const bool written = writer_->wait_idle(deadline);
    try {
      settle_store();
    } catch (...) {
    }
    // Settling may log a line of its own (the report of a store failure): that one is
    // shown and written too before the flush says it is done.
    if (queued() == 0) return !lines_left && written;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void EventLog::load_historical_logs() {
  if (log_data_size() != 0) {
    throw std::logic_error("load_historical_logs after lines were logged");
  }
  const std::vector<StoredLog> rows = store_.get_logs(kHistoryRows);
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    lines_.append(row->timestamp, row->level, row->message);
  }
  history_count_ = lines_.size();
  settled_upto_ = history_count_;
  if (listener_ != nullptr && !rows.empty()) listener_->on_lines_appended();
}

LogEntry EventLog::log_data(std::size_t i) const {
  const LineView line = log_data_view(i);
  return LogEntry{std::string(line.timestamp), line.level.value_or(LogLevel::Info),
                  std::string(line.message)};
}

LineView EventLog::log_data_view(std::size_t i) const {
  const std::optional<LineView> found = line(history_count_ + i);
  if (!found) {
    throw StoreError("No se pudo leer la línea " + std::to_string(i + 1) +
                     " del registro en la base de datos \"" + store_.db_path() + "\"");
  }
  return *found;
}

void EventLog::trim_window() {
  while (lines_.memory_bytes() > window_bytes_) {
    const std::size_t point = lines_.next_release_point();
    // Only written lines go: the store thread still reads the bytes of the others.
    if (point >= lines_.size() || point > settled_upto_) return;
    for (std::size_t i = lines_.resident_from(); i < point; ++i) {
      if (row_ids_.id_of(i)) continue;
      // History rows and lines whose write was given up have no way back: they are kept.
      const LineView view = lines_[i];
      kept_.append(view.timestamp, view.level_text, view.message);
      kept_index_.push_back(i);
    }
    lines_.release_front(point);
    pages_.clear();  // a page never holds resident lines; keep that simple
  }
}

std::optional<LineView> EventLog::kept_line(std::size_t i) const {
  const auto found = std::lower_bound(kept_index_.begin(), kept_index_.end(), i);
  if (found == kept_index_.end() || *found != i) return std::nullopt;
  return kept_[static_cast<std::size_t>(found - kept_index_.begin())];
}

std::unique_ptr<EventLog::Page> EventLog::read_page(std::size_t i) const {
  auto page = std::make_unique<Page>();
  page->first = i / kPageLines * kPageLines;
  const std::size_t end = std::min(page->first + kPageLines, lines_.resident_from());
  page->slot.assign(end - page->first, -1);
  std::size_t line = page->first;
  while (line < end) {
    const std::optional<std::int64_t> id = row_ids_.id_of(line);
    if (!id) {
      ++line;
      continue;
    }
    // One read for the run of lines whose ids follow each other.
    std::size_t run = 1;
    while (line + run < end && row_ids_.id_of(line + run) == *id + static_cast<std::int64_t>(run)) {
      ++run;
    }
    for (StoredLog& row : store_.get_logs_by_id(*id, static_cast<int>(run))) {
      const std::int64_t offset = row.id - *id;
      if (offset < 0 || offset >= static_cast<std::int64_t>(run)) continue;
      page->slot[line - page->first + static_cast<std::size_t>(offset)] =
          static_cast<std::int32_t>(page->rows.size());
      page->rows.push_back(std::move(row));
    }
    line += run;
  }
  return page;
}

std::optional<LineView> EventLog::line(std::size_t i) const {
  if (i >= lines_.size()) return std::nullopt;
  if (lines_.resident(i)) return lines_[i];
  if (std::optional<LineView> kept = kept_line(i)) return kept;
  const std::size_t first = i / kPageLines * kPageLines;
  auto cached = std::find_if(pages_.begin(), pages_.end(),
                             [first](const auto& page) { return page->first == first; });
  if (cached == pages_.end()) {
    // A failing store is not asked again on every paint.
    const auto now = std::chrono::steady_clock::now();
    if (read_failed_ && now - last_read_failure_ < kReadRetryAfter) return std::nullopt;
    try {
      pages_.push_front(read_page(i));
      read_failed_ = false;
    } catch (...) {
      read_failed_ = true;
      last_read_failure_ = now;
      return std::nullopt;
    }
    if (pages_.size() > kCachedPages) pages_.pop_back();
    cached = pages_.begin();
  } else if (cached != pages_.begin()) {
    pages_.splice(pages_.begin(), pages_, cached);
    cached = pages_.begin();
  }
  const Page& page = **cached;
  const std::int32_t slot = page.slot[i - page.first];
  if (slot < 0) return std::nullopt;
  const StoredLog& row = page.rows[static_cast<std::size_t>(slot)];
  LineView view;
  view.timestamp = row.timestamp;
  view.level = level_from_text(row.level);
  view.level_text = view.level ? level_text(*view.level) : std::string_view(row.level);
  view.message = row.message;
  return view;
}

std::size_t EventLog::memory_bytes() const noexcept {
  std::size_t bytes = lines_.memory_bytes() + kept_.memory_bytes() +
                      kept_index_.capacity() * sizeof(std::size_t);
  for (const auto& page : pages_) {
    bytes += page->slot.capacity() * sizeof(std::int32_t) +
             page->rows.capacity() * sizeof(StoredLog);
    for (const StoredLog& row : page->rows) {
      bytes += row.timestamp.capacity() + row.level.capacity() + row.message.capacity();
    }
  }
  return bytes;
}

}  // namespace kavrelo
