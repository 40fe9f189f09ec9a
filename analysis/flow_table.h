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
// TCP: the sender of the flow's first packet opened it when that packet carries neither ACK
// nor RST (a SYN, or a FIN, NULL or Xmas probe); a flow first seen with ACK or RST set (the
// capture began mid-connection, or it is an answer) was opened by nobody we saw. UDP: the
// sender of the flow's first packet opened it.
// Fixed memory: at most `capacity` flows; when full, the oldest flow is forgotten first.
// Each packet costs one hash probe sequence in a table at most half full.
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

  // Enters the packet (a new flow is added, the oldest dropped when full) and says who
  // opened its flow.
  Opener observe(const FlowPacket& packet) noexcept;

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  // Endpoints in a canonical order: (low address, low port) first.
  struct Key {
    std::uint32_t low_addr = 0, high_addr = 0;
    std::uint16_t low_port = 0, high_port = 0;
    std::uint8_t tcp = 0;
    bool operator==(const Key&) const = default;
  };
  struct Flow {
    Key key;
    std::uint8_t opener = 0;  // 0 nobody, 1 the low endpoint, 2 the high endpoint
  };

  std::size_t home(const Key& key) const noexcept;
  void erase_slot(std::size_t slot) noexcept;

  std::size_t capacity_;
  std::size_t mask_;                          // index size - 1
  std::unique_ptr<Flow[]> ring_;              // flows in order of arrival
  std::unique_ptr<std::uint32_t[]> index_;    // ring position + 1, or 0 for a free slot
  std::size_t next_ = 0;                      // ring position of the next flow
  std::size_t size_ = 0;
};

}  // namespace kavrelo
