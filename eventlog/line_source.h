#pragma once

#include <cstddef>
#include <optional>

#include "eventlog/log_lines.h"

namespace kavrelo {

// The lines a log view shows, by index. A line may be out of hand for a moment (its bytes were
// released from memory and reading it back from the store failed): line() then gives nothing
// and the view shows a placeholder and asks again later.
//
// Threading: GUI thread only. The views line() gives stay valid until the next call of line()
// on the same source.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual std::size_t size() const = 0;
  virtual std::optional<LineView> line(std::size_t i) const = 0;
};

// A LogLines whose every line is resident, as a source.
class LogLinesSource : public LineSource {
 public:
  explicit LogLinesSource(const LogLines& lines) : lines_(lines) {}
  std::size_t size() const override { return lines_.size(); }
  std::optional<LineView> line(std::size_t i) const override {
    if (!lines_.resident(i)) return std::nullopt;
    return lines_[i];
  }

 private:
  const LogLines& lines_;
};

}  // namespace kavrelo
