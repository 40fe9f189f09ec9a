/*
 * Passes chunks of frames from a reader thread through classifying workers to the caller, in file
 * order. A chunk's state says who owns it, so its contents are filled and read without the lock,
 * while states and counts change under the mutex. Workers may finish out of order, but next waits
 * for the chunk numbered consumed, which restores the order. One condition variable serves all the
 * waits, hence notify_all everywhere.
 */
#include "bench/replay/classified_stream.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/replay/capture_file.h"

namespace kavrelo::bench {

namespace {

constexpr std::size_t kChunkBytes = 1 << 20;  // a chunk is handed on at about this size
constexpr std::size_t kChunkFrames = 8192;    // or at this many frames
constexpr std::size_t kRoom = kChunkBytes + 262144;  // room for the frame that crosses the size

// One chunk of the ring: frames as read, then their classified packets, whose lines are
// written one after another into lines.
struct Chunk {
  // A chunk goes round in this order: the reader fills a Free one, a worker takes it from Read to
  // Classifying and then Ready, and the caller's following call to next makes it Free again.
  enum class State : std::uint8_t { Free, Read, Classifying, Ready };
  State state = State::Free;
  std::vector<std::uint8_t> bytes;  // grows only for a frame larger than its room
  std::size_t used = 0;
  std::vector<std::uint32_t> lengths;
  std::vector<ClassifiedPacket> packets;
  std::unique_ptr<char[]> lines;

  Chunk()
      : bytes(kRoom),
        lines(new char[kChunkFrames * TrafficGraph::kMaxLineBytes]) {
    lengths.reserve(kChunkFrames);
    packets.reserve(kChunkFrames);
  }
};

}  // namespace

struct ClassifiedStream::Impl {
  // The ring is sized from the member, already raised to at least 1, not from the parameter: 0
  // workers give 1 worker and 6 chunks. This relies on workers being declared before ring.
  explicit Impl(unsigned workers) : workers(std::max(1u, workers)), ring(2 * this->workers + 4) {}

  unsigned workers;
  OfflineCapture capture;
  LinkType link = LinkType::Unknown;
  std::vector<Chunk> ring;  // chunk n of the file is ring[n % size]
  std::vector<std::thread> threads;

  std::mutex mutex;  // guards the states and the counts below
  std::condition_variable changed;
  std::size_t read = 0;        // chunks read
  std::size_t claimed = 0;     // chunks a worker took
  std::size_t consumed = 0;    // chunks handed to the caller
  bool ended = false;          // the reader is done; read is final
  bool stopping = false;
  std::string error;
  Chunk* current = nullptr;  // the caller's chunk

  Chunk& at(std::size_t n) { return ring[n % ring.size()]; }

  void read_all() {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int rc = 1;
    while (rc == 1) {
      Chunk* chunk;
      {
        std::unique_lock lock(mutex);
        // Waiting for a Free chunk is what limits how far the reader runs ahead: with the ring
        // full, it sleeps until the caller gives a chunk back.
        changed.wait(lock, [&] { return at(read).state == Chunk::State::Free || stopping; });
        if (stopping) break;
        chunk = &at(read);
      }
      chunk->used = 0;
      chunk->lengths.clear();
      // The limits are tested before pcap_next_ex is called, so a frame that has been read is also
      // stored. A full chunk leaves rc at 1, which keeps the outer loop going.
      while (chunk->used < kChunkBytes && chunk->lengths.size() < kChunkFrames &&
             (rc = pcap_next_ex(capture.handle.get(), &header, &data)) == 1) {
        const std::size_t length = header->caplen;
        if (chunk->used + length > chunk->bytes.size()) chunk->bytes.resize(chunk->used + length);
        std::memcpy(chunk->bytes.data() + chunk->used, data, length);
        chunk->used += length;
        chunk->lengths.push_back(static_cast<std::uint32_t>(length));
      }
      // The file ended exactly at a chunk boundary, or failed there. A partly filled chunk is
      // still handed on, so frames before an error reach the caller.
      if (chunk->lengths.empty()) break;
      {
        std::lock_guard lock(mutex);
        chunk->state = Chunk::State::Read;
        ++read;
      }
      changed.notify_all();
    }
    // The error and ended are set under one lock, so a caller who sees the end also finds the
    // reason.
    std::lock_guard lock(mutex);
    if (rc == PCAP_ERROR) error = pcap_geterr(capture.handle.get());
    ended = true;
    changed.notify_all();
  }

  void classify_all() {
    for (;;) {
      Chunk* chunk;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return claimed < read || ended || stopping; });
        if (stopping || claimed == read) return;  // with ended: nothing more will come
        // Claiming under the lock gives each chunk to one worker, in file order.
        chunk = &at(claimed++);
        chunk->state = Chunk::State::Classifying;
      }
      chunk->packets.clear();
      const std::uint8_t* frame = chunk->bytes.data();
      char* line = chunk->lines.get();
      for (const std::uint32_t length : chunk->lengths) {
        // Each line gets a full kMaxLineBytes window, but the next starts right after the text
        // actually used. With at most kChunkFrames lines, the last window still fits in the
        // buffer.
        const ClassifiedPacket packet = TrafficGraph::classify(
            Frame{std::span<const std::uint8_t>(frame, length), link},
            std::span<char, TrafficGraph::kMaxLineBytes>(line, TrafficGraph::kMaxLineBytes));
        chunk->packets.push_back(packet);
        frame += length;
        line += packet.line.size();
      }
      {
        std::lock_guard lock(mutex);
        chunk->state = Chunk::State::Ready;
      }
      changed.notify_all();
    }
  }
};

ClassifiedStream::ClassifiedStream(unsigned workers) : impl_(std::make_unique<Impl>(workers)) {}

ClassifiedStream::~ClassifiedStream() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  // Wakes the threads out of their waits; they must be joined before impl_ is destroyed, because
  // they use it by reference.
  impl_->changed.notify_all();
  for (std::thread& thread : impl_->threads) thread.join();
}

bool ClassifiedStream::open(const std::string& path, std::string& error) {
  Impl& s = *impl_;
  if (!open_offline(path, s.capture, error)) return false;
  s.link = link_type_from_dlt(pcap_datalink(s.capture.handle.get()));
  // The threads start only once capture and link are set, since they read both without the lock.
  s.threads.emplace_back([&s] { s.read_all(); });
  for (unsigned i = 0; i < s.workers; ++i) s.threads.emplace_back([&s] { s.classify_all(); });
  return true;
}

std::span<const ClassifiedPacket> ClassifiedStream::next() {
  Impl& s = *impl_;
  std::unique_lock lock(s.mutex);
  // Giving the previous chunk back here, and not when it was returned, keeps its packets valid
  // while the caller works on them.
  if (s.current != nullptr) {
    s.current->state = Chunk::State::Free;
    s.current = nullptr;
    s.changed.notify_all();
  }
  // Either the next chunk in file order is Ready, or the reader has ended and nothing is left. The
  // second case stays true, so further calls after the end return empty again.
  s.changed.wait(lock, [&] {
    return (s.consumed < s.read && s.at(s.consumed).state == Chunk::State::Ready) ||
           (s.ended && s.consumed == s.read);
  });
  if (s.consumed == s.read) return {};
  s.current = &s.at(s.consumed++);
  return s.current->packets;
}

std::string ClassifiedStream::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

}  // namespace kavrelo::bench
