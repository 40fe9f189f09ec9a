#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_writer.h"

namespace kavrelo {

// A copy of consecutive log entries, each text NUL-terminated in one byte buffer.
class EntryChunk {
 public:
  void add(std::string_view timestamp, std::string_view level, std::string_view message);
  std::size_t size() const noexcept { return rows_.size(); }
  std::size_t bytes() const noexcept { return bytes_.size(); }
  ExportEntry operator[](std::size_t i) const noexcept;

 private:
  struct Row {
    std::size_t at;
    std::uint32_t timestamp, level, message;  // lengths
  };
  std::string bytes_;
  std::vector<Row> rows_;
};

// The chunks on their way from the GUI thread (which copies them out of the log) to the
// export thread (which writes them), at most `capacity` at a time, so that an export holds a
// bounded part of the log however long the log is.
//
// Threading: push, full_then_wait_for_room, close and cancel from one producer thread;
// pop from one consumer thread; cancel from any thread.
class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) {}

  // Producer. True when the queue is full; the producer should then stop, and the next pop
  // reports that it is waiting.
  bool full_then_wait_for_room();
  void push(std::unique_ptr<EntryChunk> chunk);
  // Producer: no more chunks come.
  void close();
  // Any thread: the consumer's pop returns nothing from now on.
  void cancel();

  struct Popped {
    std::unique_ptr<EntryChunk> chunk;  // nullptr at the end (closed and empty, or cancelled)
    bool producer_waiting = false;      // the producer stopped on a full queue: wake it
  };
  // Consumer. Blocks until a chunk, the end or a cancel.
  Popped pop();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<EntryChunk>> chunks_;  // all guarded by mutex_
  bool closed_ = false;
  bool cancelled_ = false;
  bool producer_waiting_ = false;
};

}  // namespace kavrelo
