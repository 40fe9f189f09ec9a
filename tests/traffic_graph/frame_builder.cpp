/*
 * Assembles test frames from the inside out. A whole-frame function first makes the transport
 * bytes with a zero checksum field, sums them, patches the result in, and only then wraps them in
 * an IP header and an Ethernet header. The order matters because each outer length field is taken
 * from the finished inner bytes. All multi-byte fields go out high byte first through the small
 * push and put helpers, and payloads are a fixed letter pattern, so equal arguments give equal
 * frames.
 */
#include "tests/traffic_graph/frame_builder.h"

#include <cstdlib>

namespace kavrelo::test {

namespace {

// Overwrites two bytes already in out, high byte first, which is how checksums are patched in; at
// + 1 must be inside the buffer, as nothing checks it.
void put16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

void push16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void push32(Bytes& out, std::uint32_t v) {
  push16(out, static_cast<std::uint16_t>(v >> 16));
  push16(out, static_cast<std::uint16_t>(v));
}

// One's-complement sum of 16-bit words, not yet folded.
std::uint32_t sum_words(const std::uint8_t* data, std::size_t size, std::uint32_t sum = 0) {
  // Words are read high byte first: 12 34 56 gives 0x1234 + 0x5600 = 0x6834. Passing a sum on to a
  // further call is right only if the earlier piece had even length, since an odd one is padded.
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += (std::uint32_t{data[i]} << 8) | data[i + 1];
  if (size % 2 != 0) sum += std::uint32_t{data[size - 1]} << 8;
  return sum;
}

// Adds the carries back in until none is left, then inverts. One round may not do: 0x1ffff becomes
// 0x10000, then 0x0001, and the result is 0xfffe.
std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

Bytes filler(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>('a' + i % 26);
  return out;
}

// The checksum field stays zero here because it also covers the IP addresses, which this function
// doesn't know.
Bytes tcp_segment(const TcpFields& tcp) {
  Bytes out;
  out.reserve(20 + tcp.payload);
  push16(out, tcp.sport);
  push16(out, tcp.dport);
  push32(out, tcp.seq);
  push32(out, tcp.ack);
  out.push_back(5 << 4);  // data offset: 20 bytes, no options
  out.push_back(tcp.flags);
  push16(out, 64240);  // window
  push16(out, 0);      // checksum, filled in by the caller
  push16(out, 0);      // urgent pointer
  const Bytes data = filler(tcp.payload);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The length field counts the 8 header bytes too, so it holds payloads up to 65527 bytes. The
// checksum at offset 6 is left zero for the caller.
Bytes udp_datagram(std::uint16_t sport, std::uint16_t dport, std::size_t payload) {
  Bytes out;
  push16(out, sport);
  push16(out, dport);
  push16(out, static_cast<std::uint16_t>(8 + payload));
  push16(out, 0);
  const Bytes data = filler(payload);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Checksum of a TCP or UDP segment over IPv4, with its pseudo-header; at is its offset.
void checksum_v4(Bytes& segment, std::size_t at, std::uint32_t src, std::uint32_t dst,
                 std::uint8_t protocol) {
  // The pseudo-header is added as 16-bit halves of both addresses, the protocol number and the
  // segment length. The checksum field inside the segment must still be zero, or its old value
  // would be summed as well.
  std::uint32_t sum = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + protocol +
                      static_cast<std::uint32_t>(segment.size());
  std::uint16_t value = fold(sum_words(segment.data(), segment.size(), sum));
  // In UDP over IPv4 a zero checksum means none was computed, so a computed zero is sent as
  // 0xffff, its equal in one's-complement arithmetic.
  if (protocol == kProtoUdp && value == 0) value = 0xffff;
  put16(segment, at, value);
}

// Same scheme with 16-byte addresses. Their even size lets the partial sums be chained, and the
// length and next header can be added in any order.
void checksum_v6(Bytes& segment, std::size_t at, const Ipv6Address& src, const Ipv6Address& dst,
                 std::uint8_t next_header) {
  std::uint32_t sum = sum_words(src.data(), src.size());
  sum = sum_words(dst.data(), dst.size(), sum);
  sum += static_cast<std::uint32_t>(segment.size()) + next_header;
  std::uint16_t value = fold(sum_words(segment.data(), segment.size(), sum));
  if (next_header == kProtoUdp && value == 0) value = 0xffff;
  put16(segment, at, value);
}

}  // namespace

std::uint32_t ipv4(std::string_view dotted) {
  std::uint32_t value = 0, part = 0;
  int parts = 0;
  for (const char c : dotted) {
    if (c == '.') {
      value = (value << 8) | part;
      part = 0;
      ++parts;
    } else if (c >= '0' && c <= '9') {
      part = part * 10 + static_cast<std::uint32_t>(c - '0');
    } else {
      std::abort();
    }
  }
  if (parts != 3 || part > 255) std::abort();
  return (value << 8) | part;
}

Ipv6Address ipv6(std::uint16_t g0, std::uint16_t g1, std::uint16_t g2, std::uint16_t g3,
                 std::uint16_t g4, std::uint16_t g5, std::uint16_t g6, std::uint16_t g7) {
  const std::uint16_t groups[8] = {g0, g1, g2, g3, g4, g5, g6, g7};
  Ipv6Address out{};
  for (int i = 0; i < 8; ++i) {
    // Network order within each group: 0x2001 is stored as 0x20, 0x01.
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return out;
}

Bytes ethernet(std::uint16_t ethertype, const Bytes& payload, std::uint64_t src_mac,
               std::uint64_t dst_mac) {
  Bytes out;
  out.reserve(14 + payload.size());
  // The low 48 bits of each MAC are written from the top byte down. The destination comes first on
  // the wire, although the parameters name the source first.
  for (int i = 5; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(dst_mac >> (8 * i)));
  for (int i = 5; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(src_mac >> (8 * i)));
  push16(out, ethertype);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes with_vlan(const Bytes& frame, std::uint16_t vlan_id) {
  // The tag goes after the two 6-byte MACs, so frame needs at least 12 bytes. The old ethertype
  // then follows the tag and still describes the payload.
  Bytes out(frame.begin(), frame.begin() + 12);
  push16(out, kEtherVlan);
  push16(out, vlan_id & 0x0fff);
  out.insert(out.end(), frame.begin() + 12, frame.end());
  return out;
}

Bytes ipv4_packet(std::uint32_t src, std::uint32_t dst, std::uint8_t protocol, const Bytes& payload,
                  std::uint8_t ttl) {
  Bytes out;
  out.reserve(20 + payload.size());
  // Version 4 and a header of five 32-bit words, 20 bytes without options.
  out.push_back(0x45);
  out.push_back(0);
  push16(out, static_cast<std::uint16_t>(20 + payload.size()));
  push16(out, 0x1234);  // identification
  push16(out, 0x4000);  // don't fragment
  out.push_back(ttl);
  out.push_back(protocol);
  push16(out, 0);
  push32(out, src);
  push32(out, dst);
  // Must run before the payload is appended or at least cover just these 20 bytes: the IPv4
  // checksum protects the header alone. Its own field, at offset 10, is still zero here.
  put16(out, 10, fold(sum_words(out.data(), 20)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes ipv6_packet(const Ipv6Address& src, const Ipv6Address& dst, std::uint8_t next_header,
                  const Bytes& payload) {
  Bytes out;
  out.reserve(40 + payload.size());
  // Version 6 in the top four bits, with traffic class and flow label zero.
  push32(out, 0x60000000);
  // Unlike the IPv4 total length, this leaves out the fixed 40-byte header.
  push16(out, static_cast<std::uint16_t>(payload.size()));
  out.push_back(next_header);
  out.push_back(64);
  out.insert(out.end(), src.begin(), src.end());
  out.insert(out.end(), dst.begin(), dst.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes tcp_v4(std::uint32_t src, std::uint32_t dst, const TcpFields& tcp) {
  Bytes segment = tcp_segment(tcp);
  // The TCP checksum sits after ports (4), sequence and acknowledgement (8), offset, flags and
  // window (4), so at offset 16.
  checksum_v4(segment, 16, src, dst, kProtoTcp);
  return ethernet(kEtherIpv4, ipv4_packet(src, dst, kProtoTcp, segment));
}

Bytes tcp_v4(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport,
             std::uint8_t flags) {
  TcpFields tcp;
  tcp.sport = sport;
  tcp.dport = dport;
  tcp.flags = flags;
  return tcp_v4(src, dst, tcp);
}

Bytes udp_v4(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport,
             std::size_t payload) {
  Bytes datagram = udp_datagram(sport, dport, payload);
  checksum_v4(datagram, 6, src, dst, kProtoUdp);
  return ethernet(kEtherIpv4, ipv4_packet(src, dst, kProtoUdp, datagram));
}

Bytes icmp_v4(std::uint32_t src, std::uint32_t dst, std::uint8_t type, std::uint8_t code,
              std::size_t payload) {
  Bytes message{type, code, 0, 0, 0x12, 0x34, 0x00, 0x01};  // identifier and sequence
  const Bytes data = filler(payload);
  message.insert(message.end(), data.begin(), data.end());
  // ICMP for IPv4 has no pseudo-header, so the message is summed alone.
  put16(message, 2, fold(sum_words(message.data(), message.size())));
  return ethernet(kEtherIpv4, ipv4_packet(src, dst, kProtoIcmp, message));
}

Bytes other_v4(std::uint32_t src, std::uint32_t dst, std::uint8_t protocol, std::size_t payload) {
  return ethernet(kEtherIpv4, ipv4_packet(src, dst, protocol, filler(payload), 1));
}

Bytes arp(std::uint16_t op, std::uint32_t sender, std::uint32_t target) {
  Bytes out;
  push16(out, 1);       // Ethernet
  push16(out, 0x0800);  // IPv4
  out.push_back(6);
  out.push_back(4);
  push16(out, op);
  for (const std::uint8_t b : {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}) out.push_back(b);
  push32(out, sender);
  // A request doesn't know the target's hardware address yet and carries zeros.
  for (int i = 0; i < 6; ++i) out.push_back(op == 1 ? 0x00 : 0x02);
  push32(out, target);
  // Requests are broadcast; any op other than 1 is sent to a single station like a reply.
  return ethernet(kEtherArp, out, 0x020000000001, op == 1 ? 0xffffffffffff : 0x020000000002);
}

Bytes tcp_v6(const Ipv6Address& src, const Ipv6Address& dst, const TcpFields& tcp) {
  Bytes segment = tcp_segment(tcp);
  checksum_v6(segment, 16, src, dst, kProtoTcp);
  return ethernet(kEtherIpv6, ipv6_packet(src, dst, kProtoTcp, segment));
}

Bytes udp_v6(const Ipv6Address& src, const Ipv6Address& dst, std::uint16_t sport,
             std::uint16_t dport, std::size_t payload) {
  Bytes datagram = udp_datagram(sport, dport, payload);
  checksum_v6(datagram, 6, src, dst, kProtoUdp);
  return ethernet(kEtherIpv6, ipv6_packet(src, dst, kProtoUdp, datagram));
}

Bytes icmp_v6(const Ipv6Address& src, const Ipv6Address& dst, std::uint8_t type) {
  Bytes message{type, 0, 0, 0, 0x12, 0x34, 0x00, 0x01};
  // ICMPv6, unlike ICMP for IPv4, includes the pseudo-header, hence the shared IPv6 routine.
  checksum_v6(message, 2, src, dst, kProtoIcmpv6);
  return ethernet(kEtherIpv6, ipv6_packet(src, dst, kProtoIcmpv6, message));
}

}  // namespace kavrelo::test
