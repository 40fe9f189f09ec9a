/*
 * Keeps the logged lines under one mutex and lets tests wait on them. The callback appends a line
 * and wakes the waiters, whose waits release the mutex so that lines can keep coming.
 */
#include "tests/capture/log_sink.h"

#include <stdexcept>

namespace kavrelo::test {

LogCallback LogSink::callback() {
  // The callback holds a plain pointer to the sink, so the sink must outlive it.
  return [this](std::string_view message, LogLevel level) {
    std::lock_guard lock(mutex_);
    if (!throw_text_.empty() && level != LogLevel::Alert) {
      std::string text;
      // The swap disarms the sink, so it throws once and later lines are recorded again.
      text.swap(throw_text_);
      throw std::runtime_error(text);
    }
    lines_.push_back({std::string(message), level, std::this_thread::get_id()});
    changed_.notify_all();
  };
}

std::vector<LoggedLine> LogSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogSink::wait_until(const std::function<bool(const std::vector<LoggedLine>&)>& pred,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // pred runs with the mutex held, so it must not call back into the sink.
  return changed_.wait_for(lock, timeout, [&] { return pred(lines_); });
}

bool LogSink::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Each new line restarts the quiet period.
    const std::size_t seen = lines_.size();
    if (!changed_.wait_for(lock, quiet, [&] { return lines_.size() != seen; })) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void LogSink::throw_at_next_packet_line(std::string text) {
  std::lock_guard lock(mutex_);
  throw_text_ = std::move(text);
}

std::size_t count_lines(const std::vector<LoggedLine>& lines, LogLevel level,
                        const std::vector<std::string>& parts) {
  std::size_t count = 0;
  for (const auto& line : lines) {
    if (line.level != level) continue;
    bool all = true;
    for (const auto& part : parts) all = all && line.message.find(part) != std::string::npos;
    if (all) ++count;
  }
  return count;
}

}  // namespace kavrelo::test
