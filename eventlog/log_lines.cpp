#include "eventlog/log_lines.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kavrelo {

namespace {
// Large enough that the allocator hands each block straight from the system (no heap
// fragmentation among small allocations), small enough that the last one wastes little.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kRecordsPerBlock = std::size_t{1} << 15;
constexpr std::size_t kSpareBuffers = 4;
}  // namespace

LogLines::LogLines() = default;
LogLines::~LogLines() = default;

LogLines::Record& LogLines::record(std::size_t i) noexcept {
  return record_blocks_[i / kRecordsPerBlock][i % kRecordsPerBlock];
}

const LogLines::Record& LogLines::record(std::size_t i) const noexcept {
  return record_blocks_[i / kRecordsPerBlock][i % kRecordsPerBlock];
}

LogLines::Span LogLines::store_bytes(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("log line longer than 4 GiB");
  }
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes.size()) {
    // A text longer than a chunk gets a chunk of its own size.
    const std::size_t capacity = std::max(kChunkBytes, bytes.size());
    if (chunks_.size() >= std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("log line store full");
    }
    std::unique_ptr<char[]> bytes;
    if (capacity == kChunkBytes && !spare_chunks_.empty()) {
      bytes = std::move(spare_chunks_.back());
      spare_chunks_.pop_back();
    } else {
      bytes = std::make_unique_for_overwrite<char[]>(capacity);
    }
    chunks_.push_back(Chunk{std::move(bytes), capacity, 0});
  }
  Chunk& chunk = chunks_.back();
  if (!bytes.empty()) std::memcpy(chunk.bytes.get() + chunk.used, bytes.data(), bytes.size());
  const Span span{static_cast<std::uint32_t>(chunks_.size() - 1),
                  static_cast<std::uint32_t>(chunk.used),
                  static_cast<std::uint32_t>(bytes.size())};
  chunk.used += bytes.size();
  return span;
}

std::string_view LogLines::bytes_of(const Span& span) const noexcept {
  if (span.length == 0) return {};
  return std::string_view(chunks_[span.chunk].bytes.get() + span.offset, span.length);
}

void LogLines::append_record(std::string_view timestamp, std::uint16_t level,
                             std::string_view message) {
  if (size_ >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("log line store full");
  }
  // Lines come in time order, so a timestamp is mostly the one of the line before.
  if (stamps_.empty() || stamps_.back() != timestamp) {
    if (stamps_released_ + stamps_.size() >= std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("log line store full");
    }
    stamps_.emplace_back(timestamp);
  }
  const auto stamp = static_cast<std::uint32_t>(stamps_released_ + stamps_.size() - 1);
  const Span text = store_bytes(message);
  if (size_ % kRecordsPerBlock == 0) {
    if (!spare_blocks_.empty()) {
      record_blocks_.push_back(std::move(spare_blocks_.back()));
      spare_blocks_.pop_back();
    } else {
      record_blocks_.push_back(std::make_unique_for_overwrite<Record[]>(kRecordsPerBlock));
    }
  }
  record(size_) = Record{text.chunk, text.offset, text.length, stamp, level};
  ++size_;
}

void LogLines::append(std::string_view timestamp, LogLevel level, std::string_view message) {
  append_record(timestamp, static_cast<std::uint16_t>(level), message);
}

void LogLines::append(std::string_view timestamp, std::string_view level_text,
                      std::string_view message) {
  if (const auto level = level_from_text(level_text)) {
    append(timestamp, *level, message);
    return;
  }
  const auto known = std::find(foreign_levels_.begin(), foreign_levels_.end(), level_text);
  const std::size_t index = static_cast<std::size_t>(known - foreign_levels_.begin());
  if (known == foreign_levels_.end()) {
    if (kLogLevelCount + index > std::numeric_limits<std::uint16_t>::max()) {
      throw std::length_error("too many distinct level texts");
    }
    foreign_levels_.emplace_back(level_text);
  }
  append_record(timestamp, static_cast<std::uint16_t>(kLogLevelCount + index), message);
}

LineView LogLines::operator[](std::size_t i) const noexcept {
  const Record& r = record(i);
  LineView view;
  view.timestamp = stamps_[r.stamp - stamps_released_];
  if (r.level < kLogLevelCount) {
    view.level = static_cast<LogLevel>(r.level);
    view.level_text = level_text(*view.level);
  } else {
    view.level_text = foreign_levels_[r.level - kLogLevelCount];
  }
  view.message = bytes_of(Span{r.chunk, r.offset, r.length});
  return view;
}

std::size_t LogLines::next_release_point() const noexcept {
  // Whole record blocks go; the block of the last line stays so that appends go on.
  const std::size_t block = resident_from_ / kRecordsPerBlock + 1;
  const std::size_t point = block * kRecordsPerBlock;
  return point < size_ ? point : size_;
}

void LogLines::release_front(std::size_t first_kept) {
  first_kept = std::min(first_kept, size_);
  if (first_kept <= resident_from_) return;
  // Bytes before the first kept line's message and timestamp belong to released lines only:
  // lines are appended in order, each timestamp before the first line that uses it.
  std::size_t keep_chunk = chunks_.size();
  std::size_t keep_stamp = stamps_released_ + stamps_.size();
  if (first_kept < size_) {
    const Record& r = record(first_kept);
    keep_chunk = r.chunk;
    keep_stamp = r.stamp;
  } else {
    // The chunk appends go on filling, and the last timestamp, which the next line compares.
    keep_chunk = chunks_.empty() ? 0 : chunks_.size() - 1;
    if (!stamps_.empty()) keep_stamp = stamps_released_ + stamps_.size() - 1;
  }
  for (; stamps_released_ < keep_stamp; ++stamps_released_) stamps_.pop_front();
  // A few released buffers are kept for the next appends: a window that moves on then reuses
  // its memory instead of leaving the allocator with scattered holes.
  for (; released_chunks_ < keep_chunk; ++released_chunks_) {
    Chunk& chunk = chunks_[released_chunks_];
    if (chunk.capacity == kChunkBytes && spare_chunks_.size() < kSpareBuffers) {
      spare_chunks_.push_back(std::move(chunk.bytes));
    }
    chunk.bytes.reset();
    chunk.capacity = 0;
  }
  const std::size_t keep_block = first_kept / kRecordsPerBlock;
  for (; released_blocks_ < keep_block; ++released_blocks_) {
    if (spare_blocks_.size() < kSpareBuffers) {
      spare_blocks_.push_back(std::move(record_blocks_[released_blocks_]));
    }
    record_blocks_[released_blocks_].reset();
  }
  resident_from_ = first_kept;
}

std::size_t LogLines::memory_bytes() const noexcept {
  std::size_t bytes = chunks_.capacity() * sizeof(Chunk) +
                      record_blocks_.capacity() * sizeof(std::unique_ptr<Record[]>) +
                      (record_blocks_.size() - released_blocks_) * kRecordsPerBlock *
                          sizeof(Record) +
                      stamps_.size() * sizeof(std::string);
  for (const Chunk& chunk : chunks_) bytes += chunk.capacity;
  for (const std::string& level : foreign_levels_) bytes += sizeof(level) + level.capacity();
  for (const std::string& stamp : stamps_) bytes += stamp.capacity();
  bytes += spare_chunks_.size() * kChunkBytes + spare_blocks_.size() * kRecordsPerBlock * sizeof(Record);
  return bytes;
}

}  // namespace kavrelo
