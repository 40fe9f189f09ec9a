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

  bool operator==(const PacketInfo&) const = default;
};

// Dissects a frame. Never reads outside frame.bytes, never allocates, never throws.
// A header counts only when it is complete in the captured bytes (IPv4: 20 bytes and its
// options, IPv6: 40, TCP: 20, UDP: 8, ICMP and ICMPv6: 4, ARP: 8 and its addresses).
// Thread-safe: it touches nothing but its arguments.
PacketInfo dissect(const Frame& frame) noexcept;

// Writes "F S R P A U E C" letters of the set flags, in that order, into out; returns the count.
std::size_t format_tcp_flags(std::uint8_t flags, char (&out)[8]) noexcept;

// Dotted-quad text of a host-order IPv4 address into out; returns its length (7 to 15).
// out is NUL-terminated.
std::size_t format_ipv4(std::uint32_t address, char (&out)[16]) noexcept;

// RFC 5952 text of an IPv6 address (network byte order) into out, NUL-terminated; IPv4-mapped
// addresses end in dotted quad (::ffff:192.0.2.1). Returns the length.
std::size_t format_ipv6(const std::uint8_t (&address)[16], char (&out)[46]) noexcept;

// The one-line summary of a frame: layer names and key fields, printable ASCII only, never
// payload bytes. A frame that cannot be parsed still gets one (its link layer and length).
// Layers are joined by " / "; the innermost IP header's addresses go with the last layer:
//   Ether / 802.1Q / IP / TCP 192.0.2.1:51000 > 192.0.2.2:443 SA
//   SLL2 / IPv6 / UDP [2001:db8::1]:5353 > [2001:db8::2]:5353
//   Ether / IPv6 / ICMPv6 2001:db8::1 > ff02::16 type 143       (" code N" when not 0)
//   Ether / ARP who has 10.0.0.2 says 10.0.0.1                 ("ARP 10.0.0.2 is at <mac>")
//   Ether / IP 10.0.0.1 > 224.0.0.22 proto 2                   (IP is the last layer; then
//                                          " fragment", " truncated" or " malformed" may follow)
//   Ether / ethertype 0x88cc / 60 bytes, Ether / IP truncated / 33 bytes, Unknown link / 3 bytes
//   Ether / IP / GRE / Ether / IP / TCP ...   Ether / MPLS / IPv6 / UDP ...   Ether / PPPoE / IP
// Link names: Ether, SLL, SLL2, Null, Loop, Raw (raw IP, DLT_IPV4, DLT_IPV6), Unknown link.
// Encapsulations followed to the IP header behind them (within the bound of 8 IP headers):
// IP in IP, GRE version 0 (IPv4, IPv6, transparent Ethernet bridging), MPLS label stacks and
// PPPoE sessions. An ARP bridged through GRE is named but does not count as the packet's ARP.
// A line longer than kCapacity is cut and ends in "...".
class PacketSummary {
 public:
  static constexpr std::size_t kCapacity = 256;
  std::string_view view() const noexcept { return {text_, size_}; }

 private:
  friend void summarize(const Frame& frame, PacketSummary& out) noexcept;
  char text_[kCapacity] = {};
  std::size_t size_ = 0;
};

// Thread-safe like dissect; out may be reused from frame to frame.
void summarize(const Frame& frame, PacketSummary& out) noexcept;

}  // namespace kavrelo
