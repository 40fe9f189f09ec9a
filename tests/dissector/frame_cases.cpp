/*
 * Builds a table of captured-looking frames, each paired with the packet fields and the one-line
 * summary a dissector is expected to give for it, plus two checks that need no expected values.
 * The frame bytes are nested from the inside out with the builder functions, while the expected
 * fields are chained up layer by layer in the same terms. Most of the table is a literal list, and
 * loops then append the cases that are easier to generate: nesting depth, TCP flag letters and an
 * overlong summary. The two checks at the end take only a result, and answer with a description of
 * what is wrong or with an empty string. Nothing is shared between calls, as the table is rebuilt
 * and returned by value.
 */
#include "tests/dissector/frame_cases.h"

namespace kavrelo::test {

namespace {

// These addresses come from the ranges reserved for documentation. The expected summaries spell
// them out as literal text rather than deriving them from here, so changing one means changing
// those strings too.
constexpr const char* A4 = "192.0.2.1";
constexpr const char* B4 = "192.0.2.2";
constexpr const char* A6 = "2001:db8::1";
constexpr const char* B6 = "2001:db8::2";
constexpr const char* O1 = "198.51.100.1";  // tunnel endpoints
constexpr const char* O2 = "198.51.100.2";
// Named after the letters the summaries print for the same flags, so SA here is "SA" at the end of
// a TCP summary.
constexpr std::uint8_t S = tcp_flag::kSyn, SA = tcp_flag::kSyn | tcp_flag::kAck,
                       PA = tcp_flag::kPsh | tcp_flag::kAck;

// Expected fields, built up like the frame.
struct Want {
  // The setters only switch things on, so a layer that is not named keeps its defaults and a stray
  // field shows up as a mismatch. They return a reference to the object itself; on a temporary
  // Want the chain must therefore end by copying this member out in the same expression, as in
  // Want().v4().i.
  PacketInfo i;
  Want& v4(const char* src = A4, const char* dst = B4) {
    i.has_ipv4 = true;
    i.ipv4_src = ip4(src);
    i.ipv4_dst = ip4(dst);
    return *this;
  }
  // Records presence alone. The IPv6 addresses of a case are pinned by its summary text, not by
  // the expected fields.
  Want& v6() {
    i.has_ipv6 = true;
    return *this;
  }
  // Sets the general destination port along with the TCP one, since the two have to agree;
  // broken_invariants() checks the same rule on results.
  Want& tcp(std::uint16_t sport, std::uint16_t dport, std::uint8_t flags) {
    i.has_tcp = true;
    i.tcp_sport = sport;
    i.tcp_dport = dport;
    i.tcp_flags = flags;
    i.has_l4_port = true;
    i.l4_dport = dport;
    return *this;
  }
  // Mirrors tcp(): the destination port goes into both the UDP field and the general one.
  Want& udp(std::uint16_t sport, std::uint16_t dport) {
    i.has_udp = true;
    i.udp_sport = sport;
    i.udp_dport = dport;
    i.has_l4_port = true;
    i.l4_dport = dport;
    return *this;
  }
  // Takes only the type. A wrong ICMP code would be noticed through the summary, which prints it
  // when it is not zero.
  Want& icmp(std::uint8_t type) {
    i.has_icmp = true;
    i.icmp_type = type;
    return *this;
  }
  // Unlike icmp() this stores no type, so the type of an ICMPv6 case is visible only in its
  // summary.
  Want& icmpv6() {
    i.has_icmpv6 = true;
    return *this;
  }
  // Used on its own, without v4() or v6(): the addresses inside an ARP message do not make it an
  // IP packet.
  Want& arp() {
    i.has_arp = true;
    return *this;
  }
};

// Returns the first n bytes, and n must not exceed b.size(). Where it is applied matters: cutting
// a finished ipv4() packet leaves its total length claiming the full size, as a short capture
// does, whereas cutting the payload before it goes into ipv4() gives a total length that fits the
// cut.
Bytes head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + long(n)); }

}  // namespace

// A case holds a name, the link type, the frame bytes, the expected fields and the expected
// summary. Where a summary ends in a byte count, that is the size of the whole frame with its link
// header: ether_lldp has 14 + 46 = 60 bytes, and null_unknown_family has 4 + 36 = 40. When a
// builder or a shared packet changes size, these numbers have to follow.
std::vector<FrameCase> frame_cases() {
  using L = LinkType;
  using Opt = Ipv4Options;
  // These are only the tails of the summaries, to which a case adds its own path of layers in
  // front. A tail, the packet bytes and the w_ fields of the same name describe one packet, so the
  // three must be changed together.
  const std::string kTcp4 = "TCP 192.0.2.1:51000 > 192.0.2.2:443 S";
  const std::string kUdp4 = "UDP 192.0.2.1:53 > 192.0.2.2:5353";
  // No code is printed here because it is zero. The ICMP error cases show both forms: type 11 code
  // 0 reads "type 11", while type 5 code 1 reads "type 5 code 1".
  const std::string kIcmp4 = "ICMP 192.0.2.1 > 192.0.2.2 type 8";
  const std::string kTcp6 = "TCP [2001:db8::1]:443 > [2001:db8::2]:51000 SA";
  const std::string kUdp6 = "UDP [2001:db8::1]:5353 > [2001:db8::2]:5353";
  const std::string kArpWho = "ARP who has 10.0.0.2 says 10.0.0.1";
  // Sizes to reckon with in the byte counts below: tcp4 is 20 + 20 = 40 bytes, udp4 is 20 + 8 + 3
  // = 31, icmp4 is 20 + 8 + 8 = 36, tcp6 is 40 + 20 = 60, udp6 is 40 + 8 = 48 and arp_who is 28.
  // The builders leave the IP and transport checksums at zero, so these cases cannot be used with
  // a dissector that rejects bad checksums.
  const Bytes tcp4 = ipv4(A4, B4, 6, tcp(51000, 443, S));
  // The three payload bytes make this 31 bytes long, so the padded case adds 15 zeros to reach 46,
  // the smallest payload of an Ethernet frame. The padding must not alter the result.
  const Bytes udp4 = ipv4(A4, B4, 17, udp(53, 5353, {'p', 'a', 'y'}));
  const Bytes icmp4 = ipv4(A4, B4, 1, icmp(8, 0, zeros(8)));
  const Bytes tcp6 = ipv6(A6, B6, 6, tcp(443, 51000, SA));
  const Bytes udp6 = ipv6(A6, B6, 17, udp(5353, 5353));
  const Bytes arp_who = arp(1, kMacA, "10.0.0.1", zeros(6), "10.0.0.2");
  // Expected fields for the shared packets when nothing wraps them in another IP header. Link
  // layers, VLAN tags, MPLS and PPPoE leave them unchanged, which is why so many cases below can
  // reuse them.
  const PacketInfo w_tcp4 = Want().v4().tcp(51000, 443, S).i;
  const PacketInfo w_udp4 = Want().v4().udp(53, 5353).i;
  const PacketInfo w_icmp4 = Want().v4().icmp(8).i;
  const PacketInfo w_tcp6 = Want().v6().tcp(443, 51000, SA).i;
  const PacketInfo w_udp6 = Want().v6().udp(5353, 5353).i;

  // Many cases sit right at a boundary: TCP cut at 19 of 20 bytes, UDP at 7 of 8, ICMP at 3 where
  // 4 already count. "Malformed" means the header contradicts itself, "truncated" that bytes ran
  // out, and the first wins: with 8 option bytes the IPv4 header is 28 long, so 24 captured bytes
  // are malformed if the total length says 24, but truncated if it says 28. A length field of
  // zero, in IPv4 or IPv6, is expected to be taken as unknown, with the frame's own end as the
  // limit.
  std::vector<FrameCase> c = {
      // Link layers.
      {"ether_ipv4_tcp", L::Ethernet, ether(0x0800, tcp4), w_tcp4, "Ether / IP / " + kTcp4},
      {"ether_ipv6_tcp", L::Ethernet, ether(0x86dd, tcp6), w_tcp6, "Ether / IPv6 / " + kTcp6},
      {"ether_ipv4_udp_padded", L::Ethernet, ether(0x0800, cat({udp4, zeros(15)})), w_udp4,
       "Ether / IP / " + kUdp4},
      {"ether_ipv4_icmp_echo", L::Ethernet, ether(0x0800, icmp4), w_icmp4,
       "Ether / IP / " + kIcmp4},
      {"ether_arp_request", L::Ethernet, ether(0x0806, arp_who), Want().arp().i,
       "Ether / " + kArpWho},
      {"ether_arp_reply_padded", L::Ethernet,
       ether(0x0806, cat({arp(2, kMacB, "10.0.0.2", kMacA, "10.0.0.1"), zeros(18)})),
       Want().arp().i, "Ether / ARP 10.0.0.2 is at 02:00:00:00:00:02"},
      {"ether_arp_not_ipv4", L::Ethernet,
       ether(0x0806, cat({be16(6), be16(0x0800), {8, 4}, be16(3), zeros(24)})), Want().arp().i,
       "Ether / ARP op 3"},
      {"vlan_8021q", L::Ethernet, ether(0x8100, vlan_tag(10, 0x0800, udp4)), w_udp4,
       "Ether / 802.1Q / IP / " + kUdp4},
      {"vlan_8021ad_8021q", L::Ethernet,
       ether(0x88a8, vlan_tag(100, 0x8100, vlan_tag(10, 0x86dd, tcp6))), w_tcp6,
       "Ether / 802.1ad / 802.1Q / IPv6 / " + kTcp6},
      {"vlan_9100_8021q_arp", L::Ethernet,
       ether(0x9100, vlan_tag(7, 0x8100, vlan_tag(8, 0x0806, arp_who))), Want().arp().i,
       "Ether / QinQ / 802.1Q / " + kArpWho},
      {"sll_ipv4_tcp", L::LinuxSll, sll(0x0800, tcp4), w_tcp4, "SLL / IP / " + kTcp4},
      {"sll_vlan_ipv4_udp", L::LinuxSll, sll(0x8100, vlan_tag(5, 0x0800, udp4)), w_udp4,
       "SLL / 802.1Q / IP / " + kUdp4},
      {"sll_arp", L::LinuxSll, sll(0x0806, arp_who), Want().arp().i, "SLL / " + kArpWho},
      {"sll2_ipv6_udp", L::LinuxSll2, sll2(0x86dd, udp6), w_udp6, "SLL2 / IPv6 / " + kUdp6},
      {"sll2_ipv4_icmp", L::LinuxSll2, sll2(0x0800, icmp4), w_icmp4, "SLL2 / IP / " + kIcmp4},
      {"null_le_ipv4", L::Null, cat({le32(2), icmp4}), w_icmp4, "Null / IP / " + kIcmp4},
      {"null_be_ipv4", L::Null, cat({be32(2), icmp4}), w_icmp4, "Null / IP / " + kIcmp4},
      {"null_le_ipv6_24", L::Null, cat({le32(24), udp6}), w_udp6, "Null / IPv6 / " + kUdp6},
      {"null_le_ipv6_28", L::Null, cat({le32(28), udp6}), w_udp6, "Null / IPv6 / " + kUdp6},
      {"null_be_ipv6_30", L::Null, cat({be32(30), tcp6}), w_tcp6, "Null / IPv6 / " + kTcp6},
      {"null_unknown_family", L::Null, cat({le32(7), icmp4}), {}, "Null / 40 bytes"},
      {"loop_ipv4", L::Loop, cat({be32(2), tcp4}), w_tcp4, "Loop / IP / " + kTcp4},
      {"loop_ipv6_24", L::Loop, cat({be32(24), udp6}), w_udp6, "Loop / IPv6 / " + kUdp6},
      {"loop_is_network_order_only", L::Loop, cat({le32(2), tcp4}), {}, "Loop / 44 bytes"},
      {"raw_ipv4", L::RawIp, tcp4, w_tcp4, "Raw / IP / " + kTcp4},
      {"raw_ipv6", L::RawIp, udp6, w_udp6, "Raw / IPv6 / " + kUdp6},
      {"raw_bad_version", L::RawIp, cat({{0x50}, zeros(19)}), {}, "Raw / 20 bytes"},
      {"dlt_ipv4", L::Ipv4, udp4, w_udp4, "Raw / IP / " + kUdp4},
      {"dlt_ipv6", L::Ipv6, tcp6, w_tcp6, "Raw / IPv6 / " + kTcp6},
      {"dlt_ipv4_holding_ipv6", L::Ipv4, udp6, {}, "Raw / IP malformed / 48 bytes"},
      {"unknown_link", L::Unknown, {1, 2, 3}, {}, "Unknown link / 3 bytes"},
      {"ether_lldp", L::Ethernet, ether(0x88cc, zeros(46)), {},
       "Ether / ethertype 0x88cc / 60 bytes"},
      {"ether_8023_llc", L::Ethernet, ether(0x0026, zeros(38)), {}, "Ether / LLC / 52 bytes"},
      {"ether_short", L::Ethernet, zeros(13), {}, "Ether / 13 bytes"},
      {"sll2_short", L::LinuxSll2, zeros(19), {}, "SLL2 / 19 bytes"},
      {"vlan_tag_cut", L::Ethernet, ether(0x8100, {0, 10}), {}, "Ether / 802.1Q / 16 bytes"},

      // IPv4 options, lengths and fragments.
      {"ipv4_router_alert_option", L::Ethernet,
       ether(0x0800, ipv4(A4, B4, 17, udp(53, 5353), Opt().with_options({0x94, 4, 0, 0}))), w_udp4,
       "Ether / IP / " + kUdp4},
      {"ipv4_longest_options", L::Ethernet,
       ether(0x0800, ipv4(A4, B4, 6, tcp(51000, 443, S), Opt().with_options(zeros(40)))), w_tcp4,
       "Ether / IP / " + kTcp4},
      {"ipv4_first_fragment", L::Ethernet,
       ether(0x0800, ipv4(A4, B4, 17, udp(53, 5353, zeros(64)), Opt().with_fragment(0, true))),
       w_udp4, "Ether / IP / " + kUdp4},
      {"ipv4_later_fragment_not_transport", L::Ethernet,
       ether(0x0800, ipv4(A4, B4, 6, tcp(1, 2, S), Opt().with_fragment(185, false))), Want().v4().i,
       "Ether / IP 192.0.2.1 > 192.0.2.2 proto 6 fragment"},
      {"ipv4_total_length_zero_offload", L::Ethernet,
       ether(0x0800, ipv4(A4, B4, 6, tcp(51000, 443, S), Opt().with_total_length(0))), w_tcp4,
       "Ether / IP / " + kTcp4},
      {"ipv4_total_length_bounds_payload", L::Ethernet,
       ether(0x0800, ipv4(A4, B4, 6, tcp(51000, 443, S), Opt().with_total_length(20))),
       Want().v4().i,
       "Ether / IP 192.0.2.1 > 192.0.2.2 proto 6 truncated"},
      {"ipv4_total_length_below_header", L::Ethernet,
       ether(0x0800, ipv4(A4, B4, 17, udp(53, 5353), Opt().with_total_length(19))), {},
       "Ether / IP malformed / 42 bytes"},
      // Malformed also when the frame is cut inside the header the IHL claims.
      {"ipv4_total_length_below_header_frame_cut", L::Ethernet,
       ether(0x0800, head(ipv4(A4, B4, 17, udp(53, 5353), Opt().with_total_length(19)), 18)), {},
       "Ether / IP malformed / 32 bytes"},
      {"ipv4_total_length_below_options_frame_cut", L::Ethernet,
       ether(0x0800, head(ipv4(A4, B4, 17, {}, Opt().with_options(zeros(8)).with_total_length(24)),
                          24)),
       {}, "Ether / IP malformed / 38 bytes"},
      {"ipv4_ihl_below_5", L::Ethernet,
       ether(0x0800, ipv4(A4, B4, 17, udp(53, 5353), Opt().with_ihl(4))), {},
       "Ether / IP malformed / 42 bytes"},
      {"ipv4_options_cut", L::Ethernet,
       ether(0x0800, head(ipv4(A4, B4, 17, {}, Opt().with_options(zeros(8))), 24)),
       {}, "Ether / IP truncated / 38 bytes"},
      {"ipv4_header_cut", L::Ethernet, ether(0x0800, head(tcp4, 19)), {},
       "Ether / IP truncated / 33 bytes"},
      {"ipv4_igmp", L::Ethernet, ether(0x0800, ipv4("10.0.0.1", "224.0.0.22", 2, zeros(8))),
       Want().v4("10.0.0.1", "224.0.0.22").i, "Ether / IP 10.0.0.1 > 224.0.0.22 proto 2"},
      {"ipv4_ah_udp", L::Ethernet, ether(0x0800, ipv4(A4, B4, 51, ah(17, udp(53, 5353)))),
       w_udp4, "Ether / IP / " + kUdp4},
      {"ipv6_in_ethernet_with_ipv4_version", L::Ethernet, ether(0x86dd, udp4), {},
       "Ether / IPv6 malformed / 45 bytes"},

      // Transport headers that are cut or malformed.
      {"tcp_cut_at_19", L::Ethernet, ether(0x0800, ipv4(A4, B4, 6, head(tcp(1, 2, S), 19))),
       Want().v4().i, "Ether / IP 192.0.2.1 > 192.0.2.2 proto 6 truncated"},
      {"tcp_data_offset_4", L::Ethernet,
       ether(0x0800, ipv4(A4, B4, 6, tcp(1, 2, S, {}, 4))), Want().v4().i,
       "Ether / IP 192.0.2.1 > 192.0.2.2 proto 6 malformed"},
      {"tcp_options_beyond_capture_still_count", L::Ethernet,
       ether(0x0800,
             ipv4(A4, B4, 6, head(tcp(51000, 443, S, {}, 15), 20), Opt().with_total_length(80))),
       w_tcp4, "Ether / IP / " + kTcp4},
      {"udp_cut_at_7", L::Ethernet, ether(0x0800, ipv4(A4, B4, 17, head(udp(1, 2), 7))),
       Want().v4().i, "Ether / IP 192.0.2.1 > 192.0.2.2 proto 17 truncated"},
      {"icmp_cut_at_3", L::Ethernet, ether(0x0800, ipv4(A4, B4, 1, {8, 0, 0})), Want().v4().i,
       "Ether / IP 192.0.2.1 > 192.0.2.2 proto 1 truncated"},
      {"icmp_4_bytes_count", L::Ethernet, ether(0x0800, ipv4(A4, B4, 1, {8, 0, 0, 0})), w_icmp4,
       "Ether / IP / " + kIcmp4},
      {"icmpv6_cut_at_3", L::Ethernet, ether(0x86dd, ipv6(A6, B6, 58, {128, 0, 0})),
       Want().v6().i, "Ether / IPv6 2001:db8::1 > 2001:db8::2 proto 58 truncated"},

      // IPv6 extension headers.
      {"ipv6_hop_by_hop_mld", L::Ethernet,
       ether(0x86dd, ipv6(A6, "ff02::16", 0, ext6(58, icmp(143, 0)))), Want().v6().icmpv6().i,
       "Ether / IPv6 / ICMPv6 2001:db8::1 > ff02::16 type 143"},
      {"ipv6_routing_tcp", L::Ethernet,
       ether(0x86dd, ipv6(A6, B6, 43, ext6(6, tcp(443, 51000, SA), 3))), w_tcp6,
       "Ether / IPv6 / " + kTcp6},
      {"ipv6_destination_options_udp", L::Ethernet,
       ether(0x86dd, ipv6(A6, B6, 60, ext6(17, udp(5353, 5353), 2))), w_udp6,
       "Ether / IPv6 / " + kUdp6},
      {"ipv6_first_fragment_udp", L::Ethernet,
       ether(0x86dd, ipv6(A6, B6, 44, frag6(17, 0, true, udp(5353, 5353, zeros(64))))), w_udp6,
       "Ether / IPv6 / " + kUdp6},
      {"ipv6_later_fragment_not_transport", L::Ethernet,
       ether(0x86dd, ipv6(A6, B6, 44, frag6(17, 100, false, udp(1, 2)))), Want().v6().i,
       "Ether / IPv6 2001:db8::1 > 2001:db8::2 proto 17 fragment"},
      {"ipv6_header_chain", L::Ethernet,
       ether(0x86dd,
             ipv6(A6, B6, 0, ext6(60, ext6(43, ext6(44, frag6(6, 0, true, tcp(443, 51000, SA))))))),
       w_tcp6, "Ether / IPv6 / " + kTcp6},
      {"ipv6_ah_tcp", L::Ethernet, ether(0x86dd, ipv6(A6, B6, 51, ah(6, tcp(443, 51000, SA)))),
       w_tcp6, "Ether / IPv6 / " + kTcp6},
      {"ipv6_no_next_header", L::Ethernet, ether(0x86dd, ipv6(A6, B6, 59, {})), Want().v6().i,
       "Ether / IPv6 2001:db8::1 > 2001:db8::2 proto 59"},
      {"ipv6_esp", L::Ethernet, ether(0x86dd, ipv6(A6, B6, 50, zeros(16))), Want().v6().i,
       "Ether / IPv6 2001:db8::1 > 2001:db8::2 proto 50"},
      {"ipv6_hop_by_hop_cut", L::Ethernet,
       [&] {
         // ext6() writes a length that matches the bytes it produces, so the contradiction has to
         // be patched in afterwards. The length byte counts 8-byte units after the first, hence 1
         // claims (1 + 1) * 8 = 16.
         Bytes ext = ext6(17, {});
         ext[1] = 1;  // claims 16 bytes, 8 are there
         // The IPv6 payload length is computed from the 8 bytes really there. The walk is expected
         // to stop at the extension header itself, so the summary names proto 0 and not the 17
         // that the header announces as next.
         return ether(0x86dd, ipv6(A6, B6, 0, ext));
       }(),
       Want().v6().i, "Ether / IPv6 2001:db8::1 > 2001:db8::2 proto 0 truncated"},
      {"ipv6_payload_length_bounds_payload", L::Ethernet,
       ether(0x86dd, ipv6(A6, B6, 17, udp(5353, 5353), 4)), Want().v6().i,
       "Ether / IPv6 2001:db8::1 > 2001:db8::2 proto 17 truncated"},
      {"ipv6_payload_length_zero", L::Ethernet, ether(0x86dd, ipv6(A6, B6, 17, udp(5353, 5353), 0)),
       w_udp6, "Ether / IPv6 / " + kUdp6},
      {"ipv6_header_cut", L::Ethernet, ether(0x86dd, head(udp6, 39)), {},
       "Ether / IPv6 truncated / 53 bytes"},
      {"ipv6_ipv4_mapped_address", L::Ethernet,
       ether(0x86dd, ipv6("::ffff:192.0.2.1", B6, 6, tcp(80, 1234, SA))),
       Want().v6().tcp(80, 1234, SA).i,
       "Ether / IPv6 / TCP [::ffff:192.0.2.1]:80 > [2001:db8::2]:1234 SA"},

      // Tunnels: the first IPv4 header counts, the one transport header counts.
      {"tunnel_4in4", L::Ethernet,
       ether(0x0800, ipv4("198.51.100.1", "198.51.100.2", 4, ipv4(A4, B4, 6, tcp(1234, 80, PA)))),
       Want().v4("198.51.100.1", "198.51.100.2").tcp(1234, 80, PA).i,
       "Ether / IP / IP / TCP 192.0.2.1:1234 > 192.0.2.2:80 PA"},
      {"tunnel_6in4", L::Ethernet,
       ether(0x0800, ipv4("198.51.100.1", "198.51.100.2", 41, ipv6(A6, B6, 6, tcp(1234, 22, S)))),
       Want().v4("198.51.100.1", "198.51.100.2").v6().tcp(1234, 22, S).i,
       "Ether / IP / IPv6 / TCP [2001:db8::1]:1234 > [2001:db8::2]:22 S"},
      {"tunnel_4in6", L::Ethernet, ether(0x86dd, ipv6(A6, B6, 4, ipv4(A4, B4, 17, udp(5000, 53)))),
       Want().v6().v4().udp(5000, 53).i, "Ether / IPv6 / IP / UDP 192.0.2.1:5000 > 192.0.2.2:53"},
      {"tunnel_6in6", L::Ethernet,
       ether(0x86dd, ipv6("2001:db8:1::1", "2001:db8:2::1", 41, ipv6(A6, B6, 58, icmp(128, 0)))),
       Want().v6().icmpv6().i, "Ether / IPv6 / IPv6 / ICMPv6 2001:db8::1 > 2001:db8::2 type 128"},
      {"tunnel_inner_cut", L::Ethernet,
       ether(0x0800, ipv4("198.51.100.1", "198.51.100.2", 4, head(tcp4, 12))),
       Want().v4("198.51.100.1", "198.51.100.2").i,
       "Ether / IP 198.51.100.1 > 198.51.100.2 proto 4 truncated"},

      // GRE, MPLS and PPPoE: the header behind them counts.
      {"gre_ipv4_udp", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, gre(0x0800, udp4))), Want().v4(O1, O2).udp(53, 5353).i,
       "Ether / IP / GRE / IP / " + kUdp4},
      {"gre_checksum_key_sequence_ipv6_tcp", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47,
                          gre(0x86dd, tcp6,
                              gre_flag::kChecksum | gre_flag::kKey | gre_flag::kSequence))),
       Want().v4(O1, O2).v6().tcp(443, 51000, SA).i, "Ether / IP / GRE / IPv6 / " + kTcp6},
      {"gre_key_only_ipv4_icmp", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, gre(0x0800, icmp4, gre_flag::kKey))),
       Want().v4(O1, O2).icmp(8).i, "Ether / IP / GRE / IP / " + kIcmp4},
      {"gre_transparent_ethernet_tcp", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, gre(0x6558, ether(0x0800, tcp4)))),
       Want().v4(O1, O2).tcp(51000, 443, S).i, "Ether / IP / GRE / Ether / IP / " + kTcp4},
      {"gre_transparent_ethernet_vlan_udp", L::Ethernet,
       ether(0x0800,
             ipv4(O1, O2, 47, gre(0x6558, ether(0x8100, vlan_tag(3, 0x0800, udp4)), gre_flag::kKey))),
       Want().v4(O1, O2).udp(53, 5353).i, "Ether / IP / GRE / Ether / 802.1Q / IP / " + kUdp4},
      // ARP bridged through a tunnel is the tunnel's cargo: the packet is the outer IPv4 one.
      {"gre_transparent_ethernet_arp", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, gre(0x6558, ether(0x0806, arp_who)))), Want().v4(O1, O2).i,
       "Ether / IP / GRE / Ether / " + kArpWho},
      {"gre_over_ipv6", L::Ethernet, ether(0x86dd, ipv6(A6, B6, 47, gre(0x0800, icmp4))),
       Want().v6().v4().icmp(8).i, "Ether / IPv6 / GRE / IP / " + kIcmp4},
      {"gre_version_1_not_followed", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, gre(0x880b, zeros(8), 0x2001))), Want().v4(O1, O2).i,
       "Ether / IP 198.51.100.1 > 198.51.100.2 proto 47"},
      {"gre_routing_not_followed", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, gre(0x0800, cat({zeros(4), udp4}), 0x4000))),
       Want().v4(O1, O2).i, "Ether / IP 198.51.100.1 > 198.51.100.2 proto 47"},
      {"gre_words_cut", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, head(gre(0x0800, {}, gre_flag::kKey), 6))),
       Want().v4(O1, O2).i, "Ether / IP 198.51.100.1 > 198.51.100.2 proto 47 truncated"},
      {"gre_inner_cut", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, gre(0x0800, head(tcp4, 12)))), Want().v4(O1, O2).i,
       "Ether / IP / GRE 198.51.100.1 > 198.51.100.2 proto 47 truncated"},
      {"gre_unknown_payload", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, gre(0x88cc, zeros(8)))), Want().v4(O1, O2).i,
       "Ether / IP / GRE / ethertype 0x88cc 198.51.100.1 > 198.51.100.2 proto 47"},
      {"mpls_one_label_ipv4", L::Ethernet, ether(0x8847, mpls({100}, tcp4)), w_tcp4,
       "Ether / MPLS / IP / " + kTcp4},
      {"mpls_stack_ipv6", L::Ethernet, ether(0x8847, mpls({16, 17, 18}, udp6)), w_udp6,
       "Ether / MPLS / IPv6 / " + kUdp6},
      {"mpls_multicast_vlan", L::Ethernet,
       ether(0x8100, vlan_tag(9, 0x8848, mpls({200, 201}, udp4))), w_udp4,
       "Ether / 802.1Q / MPLS / IP / " + kUdp4},
      {"mpls_in_gre", L::Ethernet,
       ether(0x0800, ipv4(O1, O2, 47, gre(0x8847, mpls({300}, udp4)))),
       Want().v4(O1, O2).udp(53, 5353).i, "Ether / IP / GRE / MPLS / IP / " + kUdp4},
      {"mpls_pseudowire_not_ip", L::Ethernet, ether(0x8847, mpls({42}, zeros(20))), {},
       "Ether / MPLS / 38 bytes"},
      {"mpls_cut_before_bottom", L::Ethernet, ether(0x8847, head(mpls({1, 2}, tcp4), 4)), {},
       "Ether / MPLS truncated / 18 bytes"},
      {"mpls_bottom_never_comes", L::Ethernet,
       [&] {
         // Built by hand because mpls() sets the bottom-of-stack bit on its last label.
         Bytes labels;
         // Shifting by 12 fills only the label bits and leaves the bottom bit, 0x100, clear in all
         // 20 entries. They take 80 bytes, so the frame is 14 + 80 + 40 = 134 long. The TCP packet
         // behind them must not be reported, since no label says that the stack has ended.
         for (int i = 0; i < 20; ++i) labels = cat({labels, be32(std::uint32_t(i) << 12)});
         return ether(0x8847, cat({labels, tcp4}));
       }(),
       {}, "Ether / MPLS / 134 bytes"},
      {"pppoe_ipv4_tcp", L::Ethernet, ether(0x8864, pppoe(0x0021, tcp4)), w_tcp4,
       "Ether / PPPoE / IP / " + kTcp4},
      {"pppoe_ipv6_udp", L::Ethernet, ether(0x8864, pppoe(0x0057, udp6)), w_udp6,
       "Ether / PPPoE / IPv6 / " + kUdp6},
      {"pppoe_vlan_ipv4_udp", L::Ethernet,
       ether(0x8100, vlan_tag(7, 0x8864, pppoe(0x0021, udp4))), w_udp4,
       "Ether / 802.1Q / PPPoE / IP / " + kUdp4},
      {"pppoe_lcp_not_ip", L::Ethernet, ether(0x8864, pppoe(0xc021, zeros(10))), {},
       "Ether / PPPoE / 32 bytes"},
      {"pppoe_cut", L::Ethernet, ether(0x8864, {0x11, 0x00, 0x00, 0x01}), {},
       "Ether / PPPoE truncated / 18 bytes"},
      {"pppoe_discovery_code_not_session", L::Ethernet,
       [&] {
         // Starts from a valid session frame and changes a single byte, so the code field alone
         // must cause the "malformed" verdict. The Ethernet type stays that of a session, and the
         // size is 14 + 6 + 2 + 40 = 62.
         Bytes frame = pppoe(0x0021, tcp4);
         frame[1] = 0x09;  // PADI
         return ether(0x8864, frame);
       }(),
       {}, "Ether / PPPoE malformed / 62 bytes"},

      // ICMP errors: what they quote is not the packet's own.
      {"icmp_port_unreachable_quoting_udp", L::Ethernet,
       ether(0x0800, ipv4("198.51.100.1", A4, 1,
                          icmp(3, 3, ipv4(A4, "203.0.113.5", 17, udp(40000, 33434))))),
       Want().v4("198.51.100.1", A4).icmp(3).i,
       "Ether / IP / ICMP 198.51.100.1 > 192.0.2.1 type 3 code 3"},
      {"icmp_time_exceeded_quoting_tcp", L::Ethernet,
       ether(0x0800, ipv4("198.51.100.1", A4, 1,
                          icmp(11, 0, ipv4(A4, "203.0.113.5", 6, tcp(40000, 80, S))))),
       Want().v4("198.51.100.1", A4).icmp(11).i,
       "Ether / IP / ICMP 198.51.100.1 > 192.0.2.1 type 11"},
      {"icmp_redirect_quoting_udp", L::Ethernet,
       ether(0x0800, ipv4("198.51.100.1", A4, 1,
                          icmp(5, 1, ipv4(A4, "203.0.113.5", 17, udp(40000, 53))))),
       Want().v4("198.51.100.1", A4).icmp(5).i,
       "Ether / IP / ICMP 198.51.100.1 > 192.0.2.1 type 5 code 1"},
      {"icmpv6_unreachable_quoting_tcp", L::Ethernet,
       ether(0x86dd, ipv6("2001:db8::ff", A6, 58, icmp(1, 4, ipv6(A6, B6, 6, tcp(40000, 80, S))))),
       Want().v6().icmpv6().i, "Ether / IPv6 / ICMPv6 2001:db8::ff > 2001:db8::1 type 1 code 4"},
      {"icmpv6_too_big_quoting_ipv4_in_ipv6", L::Ethernet,
       ether(0x86dd, ipv6("2001:db8::ff", A6, 58,
                          icmp(2, 0, ipv6(A6, B6, 4, ipv4(A4, B4, 17, udp(5000, 53)))))),
       Want().v6().icmpv6().i, "Ether / IPv6 / ICMPv6 2001:db8::ff > 2001:db8::1 type 2"},
  };

  // The tunnel nesting bound: 8 IP headers are dissected, a ninth is not.
  for (int depth : {8, 9}) {
    // The innermost packet is the first IP header, so the loop below starts at 1 and adds depth -
    // 1 more: depth 8 means 7 wrappers around this one.
    Bytes packet = ipv4(A4, B4, 6, tcp(1, 2, S));
    // All levels use the same addresses, so the expected IPv4 fields do not depend on the depth.
    for (int i = 1; i < depth; ++i) packet = ipv4(A4, B4, 4, packet);
    std::string summary = "Ether";
    // Fixed at 8 rather than depth, because the ninth header must not appear in the summary.
    for (int i = 0; i < 8; ++i) summary += " / IP";
    // This is the expectation for depth 9: the outer IPv4 addresses are known, but the TCP header
    // lies behind the header that is not dissected and must leave no trace.
    PacketInfo want = Want().v4().i;
    if (depth == 8) {
      want = Want().v4().tcp(1, 2, S).i;
      summary += " / TCP 192.0.2.1:1 > 192.0.2.2:2 S";
    } else {
      // The eighth header is described by its own protocol number, 4 for IPv4 inside. There is no
      // "truncated" or "malformed" after it, as the bytes are present and valid and only the bound
      // stops the walk.
      summary += " 192.0.2.1 > 192.0.2.2 proto 4";
    }
    c.push_back({"tunnel_depth_" + std::to_string(depth), L::Ethernet, ether(0x0800, packet), want,
                 summary});
  }

  // The same bound through GRE: each tunnel level is one more IP header.
  for (int depth : {8, 9}) {
    Bytes packet = ipv4(A4, B4, 6, tcp(1, 2, S));
    std::string summary = "Ether / IP";
    // Each round adds one GRE header and one IP header, so depth 8 holds 8 IP headers and 7 GRE
    // headers.
    for (int i = 1; i < depth; ++i) packet = ipv4(A4, B4, 47, gre(0x0800, packet));
    // Starts at 1 because the summary already has its first IP; seven rounds bring it to 8.
    for (int i = 1; i < 8; ++i) summary += " / GRE / IP";
    PacketInfo want = Want().v4().i;
    if (depth == 8) {
      want = Want().v4().tcp(1, 2, S).i;
      summary += " / TCP 192.0.2.1:1 > 192.0.2.2:2 S";
    } else {
      // The last layer named is the eighth IP, not the GRE header behind it. That differs from
      // gre_inner_cut, where "GRE" is printed before the inner header turns out to be too short.
      summary += " 192.0.2.1 > 192.0.2.2 proto 47";
    }
    c.push_back({"gre_depth_" + std::to_string(depth), L::Ethernet, ether(0x0800, packet), want,
                 summary});
  }

  // TCP flag letters, in the fixed order F S R P A U E C.
  const std::pair<std::uint8_t, const char*> flags[] = {
      {0x00, ""},  {0x01, "F"},  {0x02, "S"},   {0x12, "SA"},  {0x18, "PA"},       {0x11, "FA"},
      {0x04, "R"}, {0x14, "RA"}, {0x29, "FPU"}, {0xc2, "SEC"}, {0xff, "FSRPAUEC"},
  };
  // The letters follow the fixed order, not the order of the set bits as one would write them:
  // 0x29 is 0x20 + 0x08 + 0x01, which gives "FPU", and 0xc2 is 0x80 + 0x40 + 0x02, which gives
  // "SEC".
  for (const auto& [bits, letters] : flags) {
    std::string summary = "Ether / IP / TCP 192.0.2.1:1000 > 192.0.2.2:2000";
    // With no flag set the summary ends right after the port, without a trailing space.
    if (*letters) summary += std::string(" ") + letters;
    // The empty letter string becomes "none" in the case name, so that this case too can be told
    // apart by name.
    c.push_back({std::string("tcp_flags_") + (*letters ? letters : "none"), L::Ethernet,
                 ether(0x0800, ipv4(A4, B4, 6, tcp(1000, 2000, bits))),
                 Want().v4().tcp(1000, 2000, bits).i, summary});
  }

  // A summary longer than the capacity is cut and marked.
  {
    // Holds the Ethernet type of whatever body currently starts with. The innermost tag must
    // announce IPv4, and the tags around it announce another tag, so the type is switched only
    // after it has been used once.
    std::uint16_t type = 0x0800;
    Bytes body = udp4;
    std::string summary = " / IP / " + kUdp4;
    // Untrimmed, the summary comes to 5 + 70 * 9 + 41 = 676 characters. The case exercises the cut
    // only while kCapacity is below that; a larger capacity would need more tags here.
    for (int i = 0; i < 70; ++i) {
      body = vlan_tag(1, type, body);
      type = 0x8100;
      // Prepended because the frame grows outwards, while the summary lists the outermost layer
      // first.
      summary = " / 802.1Q" + summary;
    }
    const Bytes tagged = ether(type, body);
    // Three characters are given up for the dots, so the expected text is exactly kCapacity long,
    // the longest that bad_summary() accepts.
    summary = ("Ether" + summary).substr(0, PacketSummary::kCapacity - 3) + "...";
    // The fields are expected in full: running out of room for text must not stop the dissection,
    // and the UDP header lies behind all 70 tags.
    c.push_back({"summary_cut_at_capacity", L::Ethernet, tagged, w_udp4, summary});
  }
  return c;
}

// Checks rules that tie the fields of one result to each other, so it also works on input for
// which no expected fields are known. Returns the broken rules, each followed by "; ", or an empty
// string when all of them hold.
std::string broken_invariants(const PacketInfo& i) {
  std::string out;
  // Collects into out instead of returning at once, so one call reports all the broken rules.
  auto need = [&](bool ok, const char* what) {
    if (!ok) out += std::string(what) + "; ";
  };
  // The flags are added as integers, and a sum above 1 means two transport headers were recorded,
  // for example that of an ICMP error and that of the packet it quotes.
  need(int{i.has_tcp} + i.has_udp + i.has_icmp + i.has_icmpv6 <= 1, "one transport at most");
  // The comparison works both ways: a port flag without TCP or UDP is wrong, and so is TCP or UDP
  // without the flag.
  need(i.has_l4_port == (i.has_tcp || i.has_udp), "l4 port iff TCP or UDP");
  // Conditions of the form "!a || b" apply only when a is true, so this one passes for packets
  // without TCP.
  need(!i.has_tcp || i.l4_dport == i.tcp_dport, "l4 port is the TCP port");
  need(!i.has_udp || i.l4_dport == i.udp_dport, "l4 port is the UDP port");
  // An ARP message bridged through a GRE tunnel keeps this rule by leaving has_arp off, as
  // gre_transparent_ethernet_arp expects.
  need(!i.has_arp || (!i.has_ipv4 && !i.has_ipv6), "ARP carries no IP");
  need(!(i.has_tcp || i.has_udp || i.has_icmp || i.has_icmpv6) || i.has_ipv4 || i.has_ipv6,
       "transport only over IP");
  // Fields of an absent header stay zero, so readers never see stale values.
  need(i.has_ipv4 || (i.ipv4_src == 0 && i.ipv4_dst == 0), "IPv4 fields zero when absent");
  // The flags byte is included, though zero is also a legal value for it in a real TCP header, as
  // in tcp_flags_none. Zero therefore does not prove absence; only has_tcp does.
  need(i.has_tcp || (i.tcp_sport == 0 && i.tcp_dport == 0 && i.tcp_flags == 0),
       "TCP fields zero when absent");
  need(i.has_udp || (i.udp_sport == 0 && i.udp_dport == 0), "UDP fields zero when absent");
  // The rule runs in one direction only, because type 0 is a real ICMP type, the echo reply.
  need(i.has_icmp || i.icmp_type == 0, "ICMP type zero when absent");
  return out;
}

// Returns the first problem found, or an empty string for a usable summary. The length is tested
// before the characters, so an overlong text is reported as such whatever it contains.
std::string bad_summary(std::string_view text) {
  if (text.empty()) return "empty summary";
  if (text.size() > PacketSummary::kCapacity) return "summary over capacity";
  for (char ch : text) {
    // Both bounds are needed for bytes of 0x80 and above: where char is signed they are negative
    // and fall below 0x20, and where it is unsigned they exceed 0x7e. Line breaks and tabs are
    // refused too, which keeps a summary on one line.
    if (ch < 0x20 || ch > 0x7e) return "non-printable byte in summary";
  }
  return {};
}

}  // namespace kavrelo::test
