#include "analysis/flow_table.h"

#include "analysis/packet_dissector.h"

namespace kavrelo {

namespace {

std::size_t index_size_for(std::size_t capacity) {
  std::size_t size = 2;
  while (size < 2 * capacity) size <<= 1;
  return size;
}

}  // namespace

FlowTable::FlowTable(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity),
      mask_(index_size_for(capacity_) - 1),
      ring_(new Flow[capacity_]),
      index_(new std::uint32_t[mask_ + 1]()) {}

FlowTable::~FlowTable() = default;

std::size_t FlowTable::home(const Key& key) const noexcept {
  std::uint64_t h = (std::uint64_t{key.low_addr} << 32 | key.high_addr) * 0x9E3779B97F4A7C15ULL;
  h ^= (std::uint64_t{key.low_port} << 24 | std::uint64_t{key.high_port} << 8 | key.tcp) *
       0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & mask_;
}

// Backward-shift deletion keeps every probe sequence unbroken without tombstones.
void FlowTable::erase_slot(std::size_t slot) noexcept {
  std::size_t hole = slot;
  std::size_t next = (hole + 1) & mask_;
  while (index_[next] != 0) {
    const std::size_t want = home(ring_[index_[next] - 1].key);
    // The entry may move into the hole when its home does not lie in (hole, next].
    const bool stays = hole <= next ? (want > hole && want <= next) : (want > hole || want <= next);
    if (!stays) {
      index_[hole] = index_[next];
      hole = next;
    }
    next = (next + 1) & mask_;
  }
  index_[hole] = 0;
}

FlowTable::Opener FlowTable::observe(const FlowPacket& p) noexcept {
  const bool sender_low = p.src < p.dst || (p.src == p.dst && p.sport <= p.dport);
  Key key;
  key.low_addr = sender_low ? p.src : p.dst;
  key.high_addr = sender_low ? p.dst : p.src;
  key.low_port = sender_low ? p.sport : p.dport;
  key.high_port = sender_low ? p.dport : p.sport;
  key.tcp = p.tcp ? 1 : 0;
  const std::uint8_t sender_side = sender_low ? 1 : 2;

  std::size_t slot = home(key);
  for (; index_[slot] != 0; slot = (slot + 1) & mask_) {
    const Flow& flow = ring_[index_[slot] - 1];
    if (flow.key == key) {
      if (flow.opener == 0) return Opener::Nobody;
      return flow.opener == sender_side ? Opener::Sender : Opener::Receiver;
    }
  }

  const bool opens =
      !p.tcp || (p.tcp_flags & (tcp_flag::kAck | tcp_flag::kRst)) == 0;
  if (size_ == capacity_) {
    // The ring position about to be reused holds the oldest flow.
    const Key& oldest = ring_[next_].key;
    std::size_t s = home(oldest);
    while (index_[s] != next_ + 1) s = (s + 1) & mask_;
    erase_slot(s);
    --size_;
    // The new flow's free slot may have moved; probe again from its home.
    slot = home(key);
    while (index_[slot] != 0) slot = (slot + 1) & mask_;
  }
  ring_[next_] = Flow{key, static_cast<std::uint8_t>(opens ? sender_side : 0)};
  index_[slot] = static_cast<std::uint32_t>(next_ + 1);
  next_ = next_ + 1 == capacity_ ? 0 : next_ + 1;
  ++size_;
  return opens ? Opener::Sender : Opener::Nobody;
}

}  // namespace kavrelo
