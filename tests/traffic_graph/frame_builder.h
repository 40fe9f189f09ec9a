#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Ethernet frames built byte by byte, with valid lengths and checksums, for tests and for the
// capture generator of the replay benchmark.
namespace kavrelo::test {

using Bytes = std::vector<std::uint8_t>;
using Ipv6Address = std::array<std::uint8_t, 16>;

// Host-order value of a dotted quad; the text must be well formed.
std::uint32_t ipv4(std::string_view dotted);
// An IPv6 address from its eight 16-bit groups.
Ipv6Address ipv6(std::uint16_t g0, std::uint16_t g1, std::uint16_t g2, std::uint16_t g3,
                 std::uint16_t g4, std::uint16_t g5, std::uint16_t g6, std::uint16_t g7);

inline constexpr std::uint16_t kEtherIpv4 = 0x0800, kEtherArp = 0x0806, kEtherIpv6 = 0x86dd,
                               kEtherVlan = 0x8100;
inline constexpr std::uint8_t kProtoIcmp = 1, kProtoIgmp = 2, kProtoTcp = 6, kProtoUdp = 17,
                              kProtoGre = 47, kProtoIcmpv6 = 58;

// Layers, outermost last: each wraps the bytes given.
Bytes ethernet(std::uint16_t ethertype, const Bytes& payload,
               std::uint64_t src_mac = 0x020000000001, std::uint64_t dst_mac = 0x020000000002);
// Inserts an 802.1Q tag with the given VLAN id after the MAC addresses of an Ethernet frame.
Bytes with_vlan(const Bytes& frame, std::uint16_t vlan_id);
Bytes ipv4_packet(std::uint32_t src, std::uint32_t dst, std::uint8_t protocol, const Bytes& payload,
                  std::uint8_t ttl = 64);
Bytes ipv6_packet(const Ipv6Address& src, const Ipv6Address& dst, std::uint8_t next_header,
                  const Bytes& payload);

struct TcpFields {
  std::uint16_t sport = 0, dport = 0;
  std::uint8_t flags = 0;
  std::uint32_t seq = 0, ack = 0;
  std::size_t payload = 0;  // bytes of filler data after the header
};

// Whole Ethernet frames.
Bytes tcp_v4(std::uint32_t src, std::uint32_t dst, const TcpFields& tcp);
Bytes tcp_v4(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport,
             std::uint8_t flags);
Bytes udp_v4(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport,
             std::size_t payload = 0);
Bytes icmp_v4(std::uint32_t src, std::uint32_t dst, std::uint8_t type, std::uint8_t code = 0,
              std::size_t payload = 0);
// IPv4 carrying protocol with filler payload (e.g. IGMP, GRE), no inner header.
Bytes other_v4(std::uint32_t src, std::uint32_t dst, std::uint8_t protocol, std::size_t payload);
// ARP over Ethernet for IPv4: op 1 request, 2 reply.
Bytes arp(std::uint16_t op, std::uint32_t sender, std::uint32_t target);
Bytes tcp_v6(const Ipv6Address& src, const Ipv6Address& dst, const TcpFields& tcp);
Bytes udp_v6(const Ipv6Address& src, const Ipv6Address& dst, std::uint16_t sport,
             std::uint16_t dport, std::size_t payload = 0);
Bytes icmp_v6(const Ipv6Address& src, const Ipv6Address& dst, std::uint8_t type);

}  // namespace kavrelo::test
