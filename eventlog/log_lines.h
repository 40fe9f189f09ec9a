#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/log_level.h"

namespace kavrelo {

// One line of the store as seen by readers. The views stay valid as long as the store lives
// (its bytes never move). level is set for the six known levels; a history row whose level
// text is none of them has only level_text.
struct LineView {
  std::string_view timestamp;
  std::optional<LogLevel> level;
  std::string_view level_text;
  std::string_view message;
};

// The compact store of every line the traffic log shows: messages in a chunked byte arena,
// per line a small record, consecutive equal timestamps kept once. Appends are O(1) amortised
// and never move or copy earlier lines; nothing is ever removed.
//
// Threading: not synchronised; appends and lookups are GUI thread only. The bytes of a line never
// move or change once appended, so views of them handed to another thread (the store thread's
// batches) stay valid and race-free while the store lives.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  void append(std::string_view timestamp, LogLevel level, std::string_view message);
  // For rows read back from the store: the level text is kept even when it is no known level.
  void append(std::string_view timestamp, std::string_view level_text, std::string_view message);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // i < size().
  LineView operator[](std::size_t i) const noexcept;

  // Heap bytes held by the store (arena, records, timestamps, level names), for measurements.
  std::size_t memory_bytes() const noexcept;

 private:
  struct Record {
    std::uint32_t chunk;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t stamp;   // index into stamps_
    std::uint16_t level;   // LogLevel, or kLogLevelCount + index into foreign_levels_
  };
  struct Span {
    std::uint32_t chunk;
    std::uint32_t offset;
    std::uint32_t length;
  };
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  void append_record(std::string_view timestamp, std::uint16_t level, std::string_view message);
  Span store_bytes(std::string_view bytes);
  std::string_view bytes_of(const Span& span) const noexcept;
  Record& record(std::size_t i) noexcept;
  const Record& record(std::size_t i) const noexcept;

  std::vector<Chunk> chunks_;
  std::vector<std::unique_ptr<Record[]>> record_blocks_;
  std::vector<Span> stamps_;
  std::vector<std::string> foreign_levels_;
  std::size_t size_ = 0;
};

}  // namespace kavrelo
