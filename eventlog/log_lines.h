#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
// and never move or copy earlier lines. The oldest lines can be released (release_front) to
// bound the memory: indices never change, released lines are simply no longer resident.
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
  // resident_from() <= i < size().
  LineView operator[](std::size_t i) const noexcept;

  // Lines before this index have been released; their indices stay, their bytes are gone.
  std::size_t resident_from() const noexcept { return resident_from_; }
  bool resident(std::size_t i) const noexcept { return i >= resident_from_ && i < size_; }
  // The first line of the next unit of memory that release_front could give back, or size()
  // when nothing can go (the unit holding the last line stays).
  std::size_t next_release_point() const noexcept;
  // Gives back the memory of every line before `first_kept` (rounded down to whole record
  // blocks and chunks); views of those lines become invalid. Lines from first_kept on stay.
  void release_front(std::size_t first_kept);

  // Heap bytes held by the store (arena, records, timestamps, level names), for measurements.
  std::size_t memory_bytes() const noexcept;

 private:
  struct Record {
    std::uint32_t chunk;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t stamp;   // index of the timestamp, counted from the first ever kept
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
  // The distinct timestamps, apart from the message bytes so that releasing old chunks never
  // waits for the timestamp of a long second; a deque, so that texts never move.
  std::deque<std::string> stamps_;
  std::size_t stamps_released_ = 0;
  std::vector<std::string> foreign_levels_;
  std::size_t size_ = 0;
  std::size_t resident_from_ = 0;
  std::size_t released_blocks_ = 0;  // record blocks given back, from the front
  std::size_t released_chunks_ = 0;  // chunks given back, from the front
  std::vector<std::unique_ptr<char[]>> spare_chunks_;    // released, for reuse
  std::vector<std::unique_ptr<Record[]>> spare_blocks_;  // released, for reuse
};

}  // namespace kavrelo
