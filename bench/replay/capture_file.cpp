#include "bench/replay/capture_file.h"

#include <pcap/pcap.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace kavrelo::bench {

void PcapCloser::operator()(pcap_t* handle) const noexcept { pcap_close(handle); }
void DumperCloser::operator()(pcap_dumper_t* dumper) const noexcept { pcap_dump_close(dumper); }

bool read_capture_file(const std::string& path, CaptureFile& out, std::string& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle handle(pcap_open_offline(path.c_str(), errbuf));
  if (!handle) {
    error = errbuf;
    return false;
  }
  out.dlt = pcap_datalink(handle.get());
  out.link = link_type_from_dlt(out.dlt);
  out.bytes.clear();
  out.frames.clear();
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc;
  while ((rc = pcap_next_ex(handle.get(), &header, &data)) == 1) {
    out.frames.push_back({out.bytes.size(), header->caplen});
    out.bytes.insert(out.bytes.end(), data, data + header->caplen);
  }
  if (rc == PCAP_ERROR) {
    error = pcap_geterr(handle.get());
    return false;
  }
  return true;
}

namespace {

constexpr std::size_t kChunkBytes = 1 << 20;  // frames are copied into chunks of about this size
constexpr std::size_t kChunks = 8;            // chunks in flight, reading ahead at most

struct Chunk {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> lengths;
};

}  // namespace

struct CaptureStream::Impl {
  PcapHandle handle;
  LinkType link = LinkType::Unknown;
  std::thread reader;

  std::mutex mutex;  // guards the queues and the flags below
  std::condition_variable changed;
  std::deque<Chunk*> full, free;
  bool ended = false, stopping = false;
  std::string error;
  std::vector<std::unique_ptr<Chunk>> owned;

  // The consumer's current chunk.
  Chunk* current = nullptr;
  std::size_t frame = 0, offset = 0;

  Chunk* take_free() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !free.empty() || stopping; });
    if (stopping) return nullptr;
    Chunk* chunk = free.front();
    free.pop_front();
    return chunk;
  }
  void hand_over(Chunk* chunk) {
    {
      std::lock_guard lock(mutex);
      full.push_back(chunk);
    }
    changed.notify_all();
  }
  void read_all() {
    Chunk* chunk = take_free();
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int rc = 0;
    while (chunk != nullptr && (rc = pcap_next_ex(handle.get(), &header, &data)) == 1) {
      chunk->bytes.insert(chunk->bytes.end(), data, data + header->caplen);
      chunk->lengths.push_back(header->caplen);
      if (chunk->bytes.size() >= kChunkBytes) {
        hand_over(chunk);
        chunk = take_free();
      }
    }
    std::lock_guard lock(mutex);
    if (chunk != nullptr && !chunk->lengths.empty()) full.push_back(chunk);
    if (rc == PCAP_ERROR) error = pcap_geterr(handle.get());
    ended = true;
    changed.notify_all();
  }
};

CaptureStream::CaptureStream() : impl_(std::make_unique<Impl>()) {}

CaptureStream::~CaptureStream() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  if (impl_->reader.joinable()) impl_->reader.join();
}

bool CaptureStream::open(const std::string& path, std::string& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  impl_->handle.reset(pcap_open_offline(path.c_str(), errbuf));
  if (!impl_->handle) {
    error = errbuf;
    return false;
  }
  impl_->link = link_type_from_dlt(pcap_datalink(impl_->handle.get()));
  for (std::size_t i = 0; i < kChunks; ++i) {
    auto chunk = std::make_unique<Chunk>();
    chunk->bytes.reserve(kChunkBytes + 262144);
    chunk->lengths.reserve(kChunkBytes / 64);
    impl_->free.push_back(chunk.get());
    impl_->owned.push_back(std::move(chunk));
  }
  impl_->reader = std::thread([impl = impl_.get()] { impl->read_all(); });
  return true;
}

LinkType CaptureStream::link() const noexcept { return impl_->link; }

bool CaptureStream::next(Frame& frame) {
  Impl& s = *impl_;
  while (s.current == nullptr || s.frame == s.current->lengths.size()) {
    std::unique_lock lock(s.mutex);
    if (s.current != nullptr) {
      s.current->bytes.clear();
      s.current->lengths.clear();
      s.free.push_back(s.current);
      s.current = nullptr;
      s.changed.notify_all();
    }
    s.changed.wait(lock, [&] { return !s.full.empty() || s.ended; });
    if (s.full.empty()) return false;
    s.current = s.full.front();
    s.full.pop_front();
    s.frame = 0;
    s.offset = 0;
  }
  const std::uint32_t length = s.current->lengths[s.frame++];
  frame = {std::span<const std::uint8_t>(s.current->bytes.data() + s.offset, length), s.link};
  s.offset += length;
  return true;
}

std::string CaptureStream::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

bool CaptureWriter::open(const std::string& path, int dlt, std::string& error) {
  dead_.reset(pcap_open_dead(dlt, 65535));
  if (!dead_) {
    error = "pcap_open_dead failed";
    return false;
  }
  dumper_.reset(pcap_dump_open(dead_.get(), path.c_str()));
  if (!dumper_) {
    error = pcap_geterr(dead_.get());
    return false;
  }
  return true;
}

void CaptureWriter::write(std::uint64_t time_us, std::span<const std::uint8_t> frame) {
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<decltype(header.ts.tv_sec)>(time_us / 1000000);
  header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>(time_us % 1000000);
  header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
  pcap_dump(reinterpret_cast<u_char*>(dumper_.get()), &header, frame.data());
}

}  // namespace kavrelo::bench
