#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavrelo {

// Link-layer framing of a captured frame.
enum class LinkType : std::uint8_t {
  Unknown,
  Ethernet,   // DLT_EN10MB, with any number of 802.1Q / 802.1ad tags
  LinuxSll,   // DLT_LINUX_SLL, Linux cooked capture v1
  LinuxSll2,  // DLT_LINUX_SLL2, Linux cooked capture v2
  Null,       // DLT_NULL, BSD loopback (host byte order family), Npcap's loopback adapter
  Loop,       // DLT_LOOP, BSD loopback (network byte order family)
  RawIp,      // DLT_RAW / LINKTYPE_RAW: IPv4 or IPv6 by version nibble
  Ipv4,       // DLT_IPV4
  Ipv6,       // DLT_IPV6
};

// Maps a libpcap DLT_* value (as pcap_datalink gives it) to a LinkType; Unknown otherwise.
LinkType link_type_from_dlt(int dlt) noexcept;

// One captured frame: the captured bytes (possibly fewer than were on the wire) and their framing.
struct Frame {
  std::span<const std::uint8_t> bytes;
  LinkType link = LinkType::Ethernet;
};

namespace tcp_flag {
inline constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10,
                              kUrg = 0x20, kEce = 0x40, kCwr = 0x80;
}

// What the traffic model takes from a frame. "First" is in the order the headers stand in
// the frame; headers quoted inside an ICMP or ICMPv6 error never count.
struct PacketInfo {
  bool has_ipv4 = false;  // first IPv4 header, wherever it lies (also inside IPv6)
  std::uint32_t ipv4_src = 0, ipv4_dst = 0;  // host byte order

  bool has_ipv6 = false;

  bool has_tcp = false;  // first TCP header
  std::uint16_t tcp_sport = 0, tcp_dport = 0;
  std::uint8_t tcp_flags = 0;  // tcp_flag bits

  bool has_udp = false;  // first UDP header
  std::uint16_t udp_sport = 0, udp_dport = 0;

  bool has_icmp = false;  // first ICMP (v4) header
  std::uint8_t icmp_type = 0;

  bool has_icmpv6 = false;
  bool has_arp = false;

  bool has_l4_port = false;  // outermost TCP or UDP header
  std::uint16_t l4_dport = 0;
};

// Dissects a frame. Never reads outside frame.bytes, never allocates, never throws.
PacketInfo dissect(const Frame& frame) noexcept;

// Writes "F S R P A U E C" letters of the set flags, in that order, into out; returns the count.
std::size_t format_tcp_flags(std::uint8_t flags, char (&out)[8]) noexcept;

// Dotted-quad text of a host-order IPv4 address into out; returns its length (7 to 15).
std::size_t format_ipv4(std::uint32_t address, char (&out)[16]) noexcept;

// The one-line summary of a frame: layer names and key fields, printable ASCII only, never
// payload bytes. A frame that cannot be parsed still gets one (its link layer and length).
class PacketSummary {
 public:
  static constexpr std::size_t kCapacity = 256;
  std::string_view view() const noexcept { return {text_, size_}; }

 private:
  friend void summarize(const Frame& frame, PacketSummary& out) noexcept;
  char text_[kCapacity] = {};
  std::size_t size_ = 0;
};

void summarize(const Frame& frame, PacketSummary& out) noexcept;

}  // namespace kavrelo
