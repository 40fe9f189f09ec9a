/*
 * Packs log entries into chunks and hands those from a producer thread to a consumer thread. The
 * producer does not wait for room: a full queue sets a flag, and the pop that next takes a chunk
 * passes it on so that the producer can be woken. After a close the consumer still gets what is
 * queued, after a cancel nothing more.
 */
#include "export/entry_chunks.h"

namespace kavrelo {

void EntryChunk::add(std::string_view timestamp, std::string_view level,
                     std::string_view message) {
  rows_.push_back(Row{bytes_.size(), static_cast<std::uint32_t>(timestamp.size()),
                      static_cast<std::uint32_t>(level.size()),
                      static_cast<std::uint32_t>(message.size())});
  bytes_.append(timestamp).push_back('\0');
  bytes_.append(level).push_back('\0');
  bytes_.append(message).push_back('\0');
}

ExportEntry EntryChunk::operator[](std::size_t i) const noexcept {
  const Row& row = rows_[i];
  // Each text is followed by one NUL, hence the + 1 steps: "ab", "c", "xyz" start at offsets 0, 3
  // and 5. The views point into bytes_, so a later add may invalidate them.
  const char* p = bytes_.data() + row.at;
  const std::string_view timestamp(p, row.timestamp);
  p += row.timestamp + 1;
  const std::string_view level(p, row.level);
  p += row.level + 1;
  return ExportEntry{timestamp, level, std::string_view(p, row.message)};
}

bool ChunkQueue::full_then_wait_for_room() {
  const std::lock_guard lock(mutex_);
  if (chunks_.size() < capacity_) return false;
  // Set under the same lock as the size check, so no pop can slip in between and leave the
  // producer waiting unreported.
  producer_waiting_ = true;
  return true;
}

void ChunkQueue::push(std::unique_ptr<EntryChunk> chunk) {
  {
    const std::lock_guard lock(mutex_);
    chunks_.push_back(std::move(chunk));
  }
  ready_.notify_one();
}

void ChunkQueue::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
}

void ChunkQueue::cancel() {
  {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    chunks_.clear();
  }
  ready_.notify_one();
}

ChunkQueue::Popped ChunkQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return cancelled_ || closed_ || !chunks_.empty(); });
  Popped popped;
  if (cancelled_ || chunks_.empty()) return popped;
  popped.chunk = std::move(chunks_.front());
  chunks_.pop_front();
  popped.producer_waiting = producer_waiting_;
  producer_waiting_ = false;
  return popped;
}

}  // namespace kavrelo
