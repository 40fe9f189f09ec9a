#pragma once

// Builds test frames layer by layer, from the inside out: each function takes the payload
// and returns it with its header in front, lengths and counts filled in.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/inet.h"

namespace kavrelo::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
inline Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
inline Bytes le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
inline Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// Host-order IPv4 address from dotted text.
inline std::uint32_t ip4(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}
inline Bytes ip6(const char* text) {
  Bytes out(16);
  inet_pton(AF_INET6, text, out.data());
  return out;
}

inline const Bytes kMacA = {0x02, 0, 0, 0, 0, 0x01};
inline const Bytes kMacB = {0x02, 0, 0, 0, 0, 0x02};

// Link layers.
inline Bytes ether(std::uint16_t type, const Bytes& payload) {
  return cat({kMacB, kMacA, be16(type), payload});
}
inline Bytes vlan_tag(std::uint16_t vid, std::uint16_t type, const Bytes& payload) {
  return cat({be16(vid & 0x0fff), be16(type), payload});
}
inline Bytes sll(std::uint16_t protocol, const Bytes& payload) {
  return cat({be16(0), be16(1), be16(6), kMacA, zeros(2), be16(protocol), payload});
}
inline Bytes sll2(std::uint16_t protocol, const Bytes& payload) {
  return cat({be16(protocol), zeros(2), be32(2), be16(1), {0, 6}, kMacA, zeros(2), payload});
}

// Network layers.
struct Ipv4Options {
  Bytes options;               // padded by the caller to a multiple of 4
  std::uint16_t fragment = 0;  // offset in 8-byte units
  bool more_fragments = false;
  int total_length = -1;  // -1: computed
  int ihl = -1;           // -1: computed

  Ipv4Options& with_options(Bytes b) {
    options = std::move(b);
    return *this;
  }
  Ipv4Options& with_fragment(std::uint16_t offset, bool more) {
    fragment = offset;
    more_fragments = more;
    return *this;
  }
  Ipv4Options& with_total_length(int n) {
    total_length = n;
    return *this;
  }
  Ipv4Options& with_ihl(int n) {
    ihl = n;
    return *this;
  }
};
inline Bytes ipv4(const char* src, const char* dst, std::uint8_t proto, const Bytes& payload,
                  const Ipv4Options& o = {}) {
  const std::size_t header = 20 + o.options.size();
  const int ihl = o.ihl >= 0 ? o.ihl : static_cast<int>(header / 4);
  const std::size_t total =
      o.total_length >= 0 ? std::size_t(o.total_length) : header + payload.size();
  const std::uint16_t frag = std::uint16_t((o.more_fragments ? 0x2000 : 0) | o.fragment);
  return cat({{std::uint8_t(0x40 | ihl), 0},
              be16(std::uint16_t(total)),
              be16(0x1234),
              be16(frag),
              {64, proto},
              be16(0),
              be32(ip4(src)),
              be32(ip4(dst)),
              o.options,
              payload});
}
inline Bytes ipv6(const char* src, const char* dst, std::uint8_t next, const Bytes& payload,
                  int payload_length = -1) {
  const std::size_t length = payload_length >= 0 ? std::size_t(payload_length) : payload.size();
  return cat(
      {{0x60, 0, 0, 0}, be16(std::uint16_t(length)), {next, 64}, ip6(src), ip6(dst), payload});
}
// Hop-by-hop, routing or destination options: units of 8 bytes (at least 1), zero-filled.
inline Bytes ext6(std::uint8_t next, const Bytes& payload, std::uint8_t units = 1) {
  Bytes header = zeros(std::size_t(units) * 8);
  header[0] = next;
  header[1] = std::uint8_t(units - 1);
  return cat({header, payload});
}
inline Bytes frag6(std::uint8_t next, std::uint16_t offset_units, bool more, const Bytes& payload) {
  return cat({{next, 0},
              be16(std::uint16_t((offset_units << 3) | (more ? 1 : 0))),
              be32(0xabcd),
              payload});
}
// Authentication header with a 12-byte integrity value: 24 bytes, length field 4.
inline Bytes ah(std::uint8_t next, const Bytes& payload) {
  return cat({{next, 4}, zeros(2), be32(0x100), be32(1), zeros(12), payload});
}

// Encapsulations.
namespace gre_flag {
inline constexpr std::uint16_t kChecksum = 0x8000, kKey = 0x2000, kSequence = 0x1000;
}
// GRE: flags (and version in the low bits), the Ethernet type of the payload, then a word
// for each of checksum (with its reserved half), key and sequence number that flags name.
inline Bytes gre(std::uint16_t type, const Bytes& payload, std::uint16_t flags = 0) {
  Bytes header = cat({be16(flags), be16(type)});
  if (flags & gre_flag::kChecksum) header = cat({header, be16(0xbeef), be16(0)});
  if (flags & gre_flag::kKey) header = cat({header, be32(0x1234)});
  if (flags & gre_flag::kSequence) header = cat({header, be32(7)});
  return cat({header, payload});
}
// An MPLS label stack, the last label with the bottom-of-stack bit.
inline Bytes mpls(std::initializer_list<std::uint32_t> labels, const Bytes& payload) {
  Bytes out;
  std::size_t n = 0;
  for (std::uint32_t label : labels) {
    const bool bottom = ++n == labels.size();
    out = cat({out, be32((label << 12) | (bottom ? 0x100u : 0u) | 64u)});
  }
  return cat({out, payload});
}
// A PPPoE session frame (session 1) carrying a PPP frame of the given protocol.
inline Bytes pppoe(std::uint16_t ppp_protocol, const Bytes& payload) {
  return cat({{0x11, 0x00}, be16(1), be16(std::uint16_t(2 + payload.size())), be16(ppp_protocol),
              payload});
}

// Transport layers.
inline Bytes tcp(std::uint16_t sport, std::uint16_t dport, std::uint8_t flags,
                 const Bytes& payload = {}, std::uint8_t data_offset = 5) {
  Bytes options = data_offset > 5 ? zeros((data_offset - 5) * 4u) : Bytes{};
  return cat({be16(sport),
              be16(dport),
              be32(1000),
              be32(2000),
              {std::uint8_t(data_offset << 4), flags},
              be16(64240),
              be16(0),
              be16(0),
              options,
              payload});
}
inline Bytes udp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload = {}) {
  return cat({be16(sport), be16(dport), be16(std::uint16_t(8 + payload.size())), be16(0), payload});
}
// ICMP or ICMPv6: type, code, checksum and the 4 bytes of rest-of-header, then the payload.
inline Bytes icmp(std::uint8_t type, std::uint8_t code, const Bytes& payload = {}) {
  return cat({{type, code}, be16(0), be32(0), payload});
}
inline Bytes arp(std::uint16_t op, const Bytes& sha, const char* spa, const Bytes& tha,
                 const char* tpa) {
  return cat({be16(1), be16(0x0800), {6, 4}, be16(op), sha, be32(ip4(spa)), tha, be32(ip4(tpa))});
}

}  // namespace kavrelo::test
