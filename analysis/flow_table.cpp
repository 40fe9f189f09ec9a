#include "analysis/flow_table.h"

#include "analysis/packet_dissector.h"
#include "analysis/prefetch.h"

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
      slots_(new Slot[mask_ + 1]()),
      arrivals_(new Key[capacity_]()) {}

FlowTable::~FlowTable() = default;

std::size_t FlowTable::home(const Key& key) const noexcept {
  std::uint64_t h = (std::uint64_t{key.low_addr} << 32 | key.high_addr) * 0x9E3779B97F4A7C15ULL;
  h ^= (std::uint64_t{key.low_port} << 24 | std::uint64_t{key.high_port} << 8 | key.tcp) *
       0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & mask_;
}

std::size_t FlowTable::find(const Key& key) const noexcept {
  std::size_t slot = home(key);
  while (slots_[slot].used != 0 && !(slots_[slot].key == key)) slot = (slot + 1) & mask_;
  return slot;
}

// Backward-shift deletion keeps every probe sequence unbroken without tombstones.
void FlowTable::erase_slot(std::size_t slot) noexcept {
  std::size_t hole = slot;
  std::size_t next = (hole + 1) & mask_;
  while (slots_[next].used != 0) {
    const std::size_t want = home(slots_[next].key);
    // The entry may move into the hole when its home does not lie in (hole, next].
    const bool stays = hole <= next ? (want > hole && want <= next) : (want > hole || want <= next);
    if (!stays) {
      slots_[hole] = slots_[next];
      hole = next;
    }
    next = (next + 1) & mask_;
  }
  slots_[hole] = Slot{};
}

FlowTable::Key FlowTable::key_of(const FlowPacket& p, std::uint8_t& sender_side) noexcept {
  const bool sender_low = p.src < p.dst || (p.src == p.dst && p.sport <= p.dport);
  sender_side = sender_low ? 1 : 2;
  Key key{};
  key.low_addr = sender_low ? p.src : p.dst;
  key.high_addr = sender_low ? p.dst : p.src;
  key.low_port = sender_low ? p.sport : p.dport;
  key.high_port = sender_low ? p.dport : p.sport;
  key.tcp = p.tcp ? 1 : 0;
  return key;
}

FlowTable::Opener FlowTable::seen_from(std::uint8_t opener, std::uint8_t sender_side) noexcept {
  if (opener == 0) return Opener::Nobody;
  return opener == sender_side ? Opener::Sender : Opener::Receiver;
}

FlowTable::Opener FlowTable::opener_of(const FlowPacket& p) const noexcept {
  std::uint8_t sender_side = 0;
  const Slot& slot = slots_[find(key_of(p, sender_side))];
  return slot.used != 0 ? seen_from(slot.opener, sender_side) : Opener::Nobody;
}

bool FlowTable::can_open(const FlowPacket& p) noexcept {
  return !p.tcp || (p.tcp_flags & (tcp_flag::kAck | tcp_flag::kRst)) == 0;
}

void FlowTable::prefetch(const FlowPacket& p) const noexcept {
  std::uint8_t sender_side = 0;
  prefetch_line(&slots_[home(key_of(p, sender_side))]);
}

FlowTable::Opener FlowTable::observe(const FlowPacket& p) noexcept {
  // An answer or a packet of a connection joined midway opens nothing: only looked up.
  if (!can_open(p)) return opener_of(p);
  std::uint8_t sender_side = 0;
  const Key key = key_of(p, sender_side);
  std::size_t slot = find(key);
  if (slots_[slot].used != 0) return seen_from(slots_[slot].opener, sender_side);

  if (size_ == capacity_) {
    // The ring position about to be reused holds the oldest flow.
    erase_slot(find(arrivals_[next_]));
    --size_;
    // The deletion may have moved the free slot that ends the new flow's probe.
    slot = find(key);
  }
  slots_[slot] = Slot{key, 1, sender_side};
  arrivals_[next_] = key;
  next_ = next_ + 1 == capacity_ ? 0 : next_ + 1;
  ++size_;
  return Opener::Sender;
}

}  // namespace kavrelo
