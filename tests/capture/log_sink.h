#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/log_level.h"

namespace kavrelo::test {

struct LoggedLine {
  std::string message;
  LogLevel level = LogLevel::Alert;
  std::thread::id thread;  // the thread that reported it
};

// Stands in for the event log: the callback only appends, like the real queue.
// Threading: safe from any thread.
class LogSink {
 public:
  LogCallback callback();
  std::vector<LoggedLine> lines() const;
  // Waits until pred holds for the lines so far; false on timeout.
  bool wait_until(const std::function<bool(const std::vector<LoggedLine>&)>& pred,
                  std::chrono::milliseconds timeout) const;
  // Waits until no line has come for `quiet`, at most `timeout` in all; false on timeout.
  bool wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;
  // From now on the callback throws std::runtime_error(text) at the next packet line.
  void throw_at_next_packet_line(std::string text);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LoggedLine> lines_;
  std::string throw_text_;
};

// Lines whose message contains every one of parts.
std::size_t count_lines(const std::vector<LoggedLine>& lines, LogLevel level,
                        const std::vector<std::string>& parts);

}  // namespace kavrelo::test
