#include "eventlog/event_log.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "eventlog/database_manager.h"
#include "eventlog/local_time.h"

namespace kavrelo {

namespace {
constexpr std::size_t kMinDrainLines = 64;
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
constexpr int kHistoryRows = 50;
// One drain of a flush: long enough to store big batches, short enough to check the deadline.
constexpr std::chrono::microseconds kFlushDrainBudget{200000};
}  // namespace

EventLog::EventLog(DatabaseManager& store, std::function<void()> request_drain)
    : store_(store), request_drain_(std::move(request_drain)) {}

EventLog::~EventLog() = default;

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

bool EventLog::drain(std::size_t max_lines, std::chrono::microseconds budget) {
  const auto started = std::chrono::steady_clock::now();

  const double budget_ns = std::chrono::duration<double, std::nano>(budget).count();
  const auto affordable =
      static_cast<std::size_t>(std::max(budget_ns / ns_per_line_, double(kMinDrainLines)));
  const std::size_t wanted = std::min(max_lines, affordable);

  std::vector<LogRow> rows;
  const std::size_t first_line = lines_.size();
  std::size_t count = 0;
  while (count < wanted) {
    if (taken_block_ >= taken_.size() && !take_incoming()) break;
    Block& block = taken_[taken_block_];
    const std::size_t n = std::min(wanted - count, block.items.size() - taken_pos_);
    rows.reserve(count + n);
    for (std::size_t i = 0; i < n; ++i) {
      const Pending& item = block.items[taken_pos_ + i];
      const std::time_t now = std::time(nullptr);
      if (now != stamp_second_) {
        stamp_second_ = now;
        stamp_ = format_local_time(now);
      }
      lines_.append(stamp_, item.level,
                    std::string_view(block.bytes).substr(item.offset, item.length));
      // The store's bytes never move: the rows may point into it.
      const LineView line = lines_[lines_.size() - 1];
      rows.push_back(LogRow{line.timestamp, line.level_text, line.message});
    }
    taken_pos_ += n;
    count += n;
    if (taken_pos_ >= block.items.size()) {
      release_block(block);
      ++taken_block_;
      taken_pos_ = 0;
    }
  }

  bool stored = true;
  try {
    store_.add_logs(rows);
  } catch (const StoreError&) {
    // The lines stay shown and in log_data; nothing is reported.
    stored = false;
  }

  if (listener_ != nullptr && count > 0) {
    if (stored) {
      for (std::size_t i = 0; i < count; ++i) {
        const LineView line = lines_[first_line + i];
        if (line.level != LogLevel::Alert) continue;
        try {
          listener_->on_alert_stored(line.message);
        } catch (const std::exception&) {
          // A failed map step ends only that line's map step.
        }
      }
    }
    listener_->on_lines_appended();
  }

  // A failed store waited for a lock: that says nothing about the cost of a line.
  if (stored && count >= kMinDrainLines) {
    const double spent = std::chrono::duration<double, std::nano>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    // Up at once after a slow drain, down slowly: a long pause is worse than a short batch.
    const double observed = std::max(spent / double(count), 1.0);
    ns_per_line_ = observed > ns_per_line_ ? observed : 0.8 * ns_per_line_ + 0.2 * observed;
  }

  bool remaining = false;
  {
    std::lock_guard lock(mutex_);
    remaining = taken_block_ < taken_.size() || !incoming_.empty();
    drain_requested_ = remaining;
  }
  if (remaining) request_drain_();
  return remaining;
}

bool EventLog::flush(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return queued() == 0;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    if (!drain(kMaxDrainLines, std::min(left, kFlushDrainBudget))) return true;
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
  if (listener_ != nullptr && !rows.empty()) listener_->on_lines_appended();
}

LogEntry EventLog::log_data(std::size_t i) const {
  const LineView line = log_data_view(i);
  return LogEntry{std::string(line.timestamp), line.level.value_or(LogLevel::Info),
                  std::string(line.message)};
}

}  // namespace kavrelo
