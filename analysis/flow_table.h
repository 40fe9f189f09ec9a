#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kavrelo {

// One TCP or UDP packet as the flow table sees it: addresses in host order.
struct FlowPacket {
  bool tcp = false;  // else UDP
  std::uint32_t src = 0, dst = 0;
  std::uint16_t sport = 0, dport = 0;
  std::uint8_t tcp_flags = 0;
};

// Remembers which side opened each TCP or UDP flow (protocol, both addresses, both ports),
// so that a host answering many connections is told apart from one opening them.
// TCP: a packet carrying neither ACK nor RST (a SYN, or a FIN, NULL or Xmas probe) opens its
// flow when the flow is not known yet; packets with ACK or RST (answers, and connections the
// capture joined midway) are only looked up, never entered, so such a flow was opened by
// nobody we saw. UDP: the sender of the flow's first packet opened it.
// Fixed memory: at most `capacity` flows; when full, the oldest flow is forgotten first.
// Each packet costs one hash probe sequence, in one cache line mostly, in a table at most
// half full.
// Threading: none of its own; its owner synchronises.
class FlowTable {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 18;

  explicit FlowTable(std::size_t capacity = kDefaultCapacity);
  ~FlowTable();
  FlowTable(const FlowTable&) = delete;
  FlowTable& operator=(const FlowTable&) = delete;

  // Who opened the packet's flow, from the sender's point of view.
  enum class Opener : std::uint8_t { Nobody, Sender, Receiver };

  // Whether the packet may open its flow: UDP, or TCP with neither ACK nor RST. observe
  // enters only such packets; it only looks the others up.
  static bool can_open(const FlowPacket& packet) noexcept;
  // Enters the packet (a new flow is added, the oldest dropped when full) and says who
  // opened its flow.
  Opener observe(const FlowPacket& packet) noexcept;
  // Who opened the packet's flow, entering nothing.
  Opener opener_of(const FlowPacket& packet) const noexcept;
  // Starts loading the cache line where the packet's flow is looked for, so that a later
  // observe of it overlaps the memory's latency with other work. A hint only, reading what
  // construction set: safe without the owner's synchronisation.
  void prefetch(const FlowPacket& packet) const noexcept;

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  // Endpoints in a canonical order: (low address, low port) first. Zero when value-initialised.
  struct Key {
    std::uint32_t low_addr, high_addr;
    std::uint16_t low_port, high_port;
    std::uint8_t tcp;
    bool operator==(const Key&) const = default;
  };
  // One slot of the table: a known flow is found in a single cache line.
  struct Slot {
    Key key;
    std::uint8_t used;
    std::uint8_t opener;  // 0 nobody, 1 the low endpoint, 2 the high endpoint
  };
  // The packet's key, and the side its sender is on (1 low, 2 high).
  static Key key_of(const FlowPacket& packet, std::uint8_t& sender_side) noexcept;
  static Opener seen_from(std::uint8_t opener, std::uint8_t sender_side) noexcept;

  std::size_t home(const Key& key) const noexcept;
  std::size_t find(const Key& key) const noexcept;  // its slot, or the free slot ending the probe
  void erase_slot(std::size_t slot) noexcept;

  std::size_t capacity_;
  std::size_t mask_;                 // slot count - 1
  std::unique_ptr<Slot[]> slots_;    // open addressing, at most half full
  std::unique_ptr<Key[]> arrivals_;  // the flows' keys in order of arrival, a ring
  std::size_t next_ = 0;             // ring position of the next flow
  std::size_t size_ = 0;
};

}  // namespace kavrelo
