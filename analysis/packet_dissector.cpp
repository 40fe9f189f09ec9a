#include "analysis/packet_dissector.h"

#include <algorithm>

// One walker serves both dissect and summarize: it is a template over a sink that either
// discards everything (dissect, so the text work costs nothing) or writes the summary.
//
// Choices where frames are short or inconsistent:
// - A header counts only when complete in the captured bytes, so a snap length cut never
//   yields half-read fields. A cut IPv4 header (under 20 bytes or under IHL*4) is not IPv4 at
//   all; an IPv4 header whose IHL is below 5 or whose total length is below its header length
//   is malformed and does not count either.
// - The IP total length (IPv6 payload length) bounds the payload, which drops Ethernet
//   padding; 0 means segmentation offload (or a jumbogram), and the captured bytes are used.
// - ICMP and ICMPv6 count with their 4 fixed bytes (type, code, checksum). Nothing after them
//   is dissected, so headers quoted inside an error are never taken as the packet's own.
// - Only a first fragment (offset 0) carries a transport header.
// - Nothing is dissected beyond TCP, UDP, ICMP or ICMPv6: every packet has at most one
//   transport header, so "first" and "outermost" name the same one.
// - Encapsulations followed to the IP header behind them: IP in IP, GRE version 0 (with its
//   optional checksum, key and sequence words; IPv4, IPv6, or Ethernet by transparent
//   bridging inside), MPLS label stacks (IPv4 or IPv6 by the version nibble after the bottom
//   label) and PPPoE session frames (PPP IPv4 or IPv6). Only an IP header can lead to another
//   encapsulation, so the IP header bound bounds them all. GRE with routing (RFC 1701) or of
//   another version (PPTP) is not followed.
namespace kavrelo {

namespace {

constexpr int kMaxIpHeaders = 8;      // tunnel nesting bound
constexpr int kMaxChainHeaders = 16;  // IPv6 extension headers / AH per IP header
constexpr int kMaxMplsLabels = 16;    // label stack entries before the bottom one

std::uint16_t be16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint32_t le32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         std::uint32_t{p[0]};
}

// A bounded view; every access below is checked against size first.
struct View {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  View from(std::size_t offset) const noexcept {
    return offset <= size ? View{data + offset, size - offset} : View{data + size, 0};
  }
  View first(std::size_t count) const noexcept { return View{data, std::min(count, size)}; }
};

// Why a layer could not be dissected; Done means it was and described itself.
enum class Result : std::uint8_t { Done, Unknown, Truncated, Malformed };

// Addresses of the innermost IP header, for the summary of the layer it carries.
struct Endpoints {
  bool v6 = false;
  const std::uint8_t* src = nullptr;
  const std::uint8_t* dst = nullptr;
};

enum class IpNote : std::uint8_t { None, Fragment, Truncated, Malformed };

IpNote note_of(Result r) noexcept {
  return r == Result::Truncated   ? IpNote::Truncated
         : r == Result::Malformed ? IpNote::Malformed
                                  : IpNote::None;
}

bool is_family_ipv6(std::uint32_t family) noexcept {
  return family == 24 || family == 28 || family == 30;
}

// Discards the description: dissect only.
struct NoText {
  void segment(std::string_view) noexcept {}
  void ethertype(std::uint16_t) noexcept {}
  void ip_tail(const Endpoints&, std::uint8_t, IpNote) noexcept {}
  void ports(std::string_view, const Endpoints&, std::uint16_t, std::uint16_t,
             std::uint8_t) noexcept {}
  void icmp(std::string_view, const Endpoints&, std::uint8_t, std::uint8_t) noexcept {}
  void arp(View) noexcept {}
  void length(std::size_t) noexcept {}
};

// Writes the summary into a fixed buffer; text that does not fit is cut and ends in "...".
class Text {
 public:
  explicit Text(char* out) noexcept : out_(out) {}
  std::size_t finish() noexcept {
    if (cut_) {
      for (std::size_t i = PacketSummary::kCapacity - 3; i < PacketSummary::kCapacity; ++i) {
        out_[i] = '.';
      }
    }
    return size_;
  }

  void segment(std::string_view name) noexcept {
    if (size_ != 0) put(" / ");
    put(name);
  }
  void ethertype(std::uint16_t type) noexcept {
    segment("ethertype 0x");
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4) put(kHex[(type >> shift) & 0xf]);
  }
  void ip_tail(const Endpoints& ep, std::uint8_t proto, IpNote note) noexcept {
    put(' ');
    address(ep, ep.src, false);
    put(" > ");
    address(ep, ep.dst, false);
    put(" proto ");
    number(proto);
    switch (note) {
      case IpNote::None:
        break;
      case IpNote::Fragment:
        put(" fragment");
        break;
      case IpNote::Truncated:
        put(" truncated");
        break;
      case IpNote::Malformed:
        put(" malformed");
        break;
    }
  }
  void ports(std::string_view name, const Endpoints& ep, std::uint16_t sport, std::uint16_t dport,
             std::uint8_t flags) noexcept {
    segment(name);
    put(' ');
    address(ep, ep.src, true);
    put(':');
    number(sport);
    put(" > ");
    address(ep, ep.dst, true);
    put(':');
    number(dport);
    if (flags != 0) {
      char letters[8];
      put(' ');
      put(std::string_view(letters, format_tcp_flags(flags, letters)));
    }
  }
  void icmp(std::string_view name, const Endpoints& ep, std::uint8_t type,
            std::uint8_t code) noexcept {
    segment(name);
    put(' ');
    address(ep, ep.src, false);
    put(" > ");
    address(ep, ep.dst, false);
    put(" type ");
    number(type);
    if (code != 0) {
      put(" code ");
      number(code);
    }
  }
  // ARP between Ethernet and IPv4 names its question or answer; any other just its opcode.
  void arp(View v) noexcept {
    const std::uint16_t op = be16(v.data + 6);
    const bool ether_ipv4 =
        be16(v.data) == 1 && be16(v.data + 2) == 0x0800 && v.data[4] == 6 && v.data[5] == 4;
    segment("ARP");
    if (ether_ipv4 && op == 1) {
      put(" who has ");
      ipv4(be32(v.data + 24));
      put(" says ");
      ipv4(be32(v.data + 14));
    } else if (ether_ipv4 && op == 2) {
      put(' ');
      ipv4(be32(v.data + 14));
      put(" is at ");
      static constexpr char kHex[] = "0123456789abcdef";
      for (int i = 0; i < 6; ++i) {
        if (i != 0) put(':');
        put(kHex[v.data[8 + i] >> 4]);
        put(kHex[v.data[8 + i] & 0xf]);
      }
    } else {
      put(" op ");
      number(op);
    }
  }
  void length(std::size_t bytes) noexcept {
    segment("");
    number(bytes);
    put(" bytes");
  }

 private:
  void put(char c) noexcept {
    if (size_ < PacketSummary::kCapacity) {
      out_[size_++] = c;
    } else {
      cut_ = true;
    }
  }
  void put(std::string_view s) noexcept {
    for (char c : s) put(c);
  }
  void number(std::size_t value) noexcept {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) put(digits[--n]);
  }
  void ipv4(std::uint32_t address) noexcept {
    char text[16];
    put(std::string_view(text, format_ipv4(address, text)));
  }
  void address(const Endpoints& ep, const std::uint8_t* p, bool bracket) noexcept {
    if (!ep.v6) {
      ipv4(be32(p));
      return;
    }
    std::uint8_t bytes[16];
    std::copy(p, p + 16, bytes);
    char text[46];
    if (bracket) put('[');
    put(std::string_view(text, format_ipv6(bytes, text)));
    if (bracket) put(']');
  }

  char* out_;
  std::size_t size_ = 0;
  bool cut_ = false;
};

template <class Sink>
class Walker {
 public:
  Walker(PacketInfo& info, Sink& sink) noexcept : info_(info), sink_(sink) {}

  void frame(const Frame& frame) noexcept {
    const View v{frame.bytes.data(), frame.bytes.size()};
    if (!link(frame.link, v)) sink_.length(v.size);
  }

 private:
  // True when the layers after the link described themselves (no length needed).
  bool link(LinkType type, View v) noexcept {
    switch (type) {
      case LinkType::Ethernet:
        sink_.segment("Ether");
        return v.size >= 14 && network(be16(v.data + 12), v.from(14));
      case LinkType::LinuxSll:
        sink_.segment("SLL");
        return v.size >= 16 && network(be16(v.data + 14), v.from(16));
      case LinkType::LinuxSll2:
        sink_.segment("SLL2");
        return v.size >= 20 && network(be16(v.data), v.from(20));
      case LinkType::Null:
      case LinkType::Loop: {
        sink_.segment(type == LinkType::Null ? "Null" : "Loop");
        if (v.size < 4) return false;
        // The family is in the capturing host's byte order, which the reader cannot know.
        const std::uint32_t be = be32(v.data);
        const std::uint32_t le = type == LinkType::Null ? le32(v.data) : be;
        if (be == 2 || le == 2) return ip_top(4, v.from(4));
        if (is_family_ipv6(be) || is_family_ipv6(le)) return ip_top(6, v.from(4));
        return false;
      }
      case LinkType::RawIp:
        sink_.segment("Raw");
        if (v.size < 1 || ((v.data[0] >> 4) != 4 && (v.data[0] >> 4) != 6)) return false;
        return ip_top(v.data[0] >> 4, v);
      case LinkType::Ipv4:
        sink_.segment("Raw");
        return ip_top(4, v);
      case LinkType::Ipv6:
        sink_.segment("Raw");
        return ip_top(6, v);
      case LinkType::Unknown:
        break;
    }
    sink_.segment("Unknown link");
    return false;
  }

  // An Ethernet type field (also SLL's protocol), behind any number of VLAN tags.
  bool network(std::uint16_t type, View v) noexcept {
    for (;;) {
      std::string_view tag;
      switch (type) {
        case 0x8100:
          tag = "802.1Q";
          break;
        case 0x88a8:
          tag = "802.1ad";
          break;
        case 0x9100:
          tag = "QinQ";
          break;
        default:
          break;
      }
      if (tag.empty()) break;
      sink_.segment(tag);
      if (v.size < 4) return false;
      type = be16(v.data + 2);
      v = v.from(4);
    }
    switch (type) {
      case 0x0800:
        return ip_top(4, v);
      case 0x86dd:
        return ip_top(6, v);
      case 0x0806:
        return arp(v);
      case 0x8847:
      case 0x8848:
        return mpls(v);
      case 0x8864:
        return pppoe_session(v);
      default:
        break;
    }
    if (type < 0x0600) {
      sink_.segment("LLC");  // an 802.3 length, not a type
    } else {
      sink_.ethertype(type);
    }
    return false;
  }

  // An MPLS label stack (unicast 0x8847, multicast 0x8848): 4-byte entries up to the one
  // with the bottom-of-stack bit; the IP version nibble after it tells what it carries.
  bool mpls(View v) noexcept {
    for (int i = 0;; ++i) {
      if (v.size < 4) {
        sink_.segment("MPLS truncated");
        return false;
      }
      const bool bottom = (v.data[2] & 0x01) != 0;
      v = v.from(4);
      if (bottom) break;
      if (i + 1 >= kMaxMplsLabels) {
        sink_.segment("MPLS");
        return false;
      }
    }
    sink_.segment("MPLS");
    const int version = v.size >= 1 ? v.data[0] >> 4 : 0;
    if (version != 4 && version != 6) return false;  // a pseudowire or another payload
    return ip_top(version, v);
  }

  // A PPPoE session frame (RFC 2516): version and type 1, code 0, the session, the length of
  // the PPP frame; then the PPP protocol, IPv4 0x0021 or IPv6 0x0057.
  bool pppoe_session(View v) noexcept {
    if (v.size < 8) {
      sink_.segment("PPPoE truncated");
      return false;
    }
    const std::size_t length = be16(v.data + 4);
    if (v.data[0] != 0x11 || v.data[1] != 0x00 || length < 2) {
      sink_.segment("PPPoE malformed");
      return false;
    }
    sink_.segment("PPPoE");
    const View ppp = v.from(6).first(length);
    const std::uint16_t protocol = be16(ppp.data);
    if (protocol == 0x0021) return ip_top(4, ppp.from(2));
    if (protocol == 0x0057) return ip_top(6, ppp.from(2));
    return false;
  }

  bool arp(View v) noexcept {
    if (v.size < 8 || v.size < 8 + 2 * (std::size_t{v.data[4]} + v.data[5])) {
      sink_.segment("ARP truncated");
      return false;
    }
    // Behind an IP header (bridged through GRE) it is the tunnel's cargo, not the packet's ARP.
    if (ip_headers_ == 0) info_.has_arp = true;
    sink_.arp(v);
    return true;
  }

  // The IP header right after the link layer.
  bool ip_top(int version, View v) noexcept {
    const bool v6 = version == 6;
    const Result r = v6 ? ipv6(v) : ipv4(v);
    if (r == Result::Done) return true;
    sink_.segment(r == Result::Truncated ? (v6 ? "IPv6 truncated" : "IP truncated")
                                         : (v6 ? "IPv6 malformed" : "IP malformed"));
    return false;
  }

  Result ipv4(View v) noexcept {
    if (v.size < 1) return Result::Truncated;
    const std::size_t ihl = std::size_t{v.data[0] & 0x0fu} * 4;
    if ((v.data[0] >> 4) != 4 || ihl < 20) return Result::Malformed;
    // A total length below the header length is malformed whatever was captured of it.
    const std::size_t total = v.size >= 4 ? be16(v.data + 2) : 0;
    if (total != 0 && total < ihl) return Result::Malformed;
    if (v.size < ihl) return Result::Truncated;
    if (total != 0) v = v.first(total);
    ++ip_headers_;

    if (!info_.has_ipv4) {
      info_.has_ipv4 = true;
      info_.ipv4_src = be32(v.data + 12);
      info_.ipv4_dst = be32(v.data + 16);
    }
    sink_.segment("IP");
    const Endpoints ep{false, v.data + 12, v.data + 16};
    std::uint8_t proto = v.data[9];
    View payload = v.from(ihl);
    if ((be16(v.data + 6) & 0x1fff) != 0) {
      sink_.ip_tail(ep, proto, IpNote::Fragment);
      return Result::Done;
    }
    for (int i = 0; proto == 51 && i < kMaxChainHeaders; ++i) {
      if (!skip_ah(proto, payload)) {
        sink_.ip_tail(ep, 51, IpNote::Truncated);
        return Result::Done;
      }
    }
    const Result r = transport(proto, payload, ep);
    if (r != Result::Done) sink_.ip_tail(ep, proto, note_of(r));
    return Result::Done;
  }

  Result ipv6(View v) noexcept {
    if (v.size < 1) return Result::Truncated;
    if ((v.data[0] >> 4) != 6) return Result::Malformed;
    if (v.size < 40) return Result::Truncated;
    const std::size_t payload_length = be16(v.data + 4);
    if (payload_length != 0) v = v.first(40 + payload_length);
    ++ip_headers_;

    info_.has_ipv6 = true;
    sink_.segment("IPv6");
    const Endpoints ep{true, v.data + 8, v.data + 24};
    std::uint8_t next = v.data[6];
    View payload = v.from(40);
    for (int i = 0; i < kMaxChainHeaders; ++i) {
      switch (next) {
        case 0:      // hop-by-hop options
        case 43:     // routing
        case 60:     // destination options
        case 135:    // mobility
        case 139:    // host identity
        case 140: {  // shim6
          const std::size_t length = payload.size >= 2 ? (std::size_t{payload.data[1]} + 1) * 8 : 8;
          if (payload.size < length) {
            sink_.ip_tail(ep, next, IpNote::Truncated);
            return Result::Done;
          }
          next = payload.data[0];
          payload = payload.from(length);
          continue;
        }
        case 44: {  // fragment
          if (payload.size < 8) {
            sink_.ip_tail(ep, next, IpNote::Truncated);
            return Result::Done;
          }
          next = payload.data[0];
          const bool later = (be16(payload.data + 2) >> 3) != 0;
          payload = payload.from(8);
          if (later) {
            sink_.ip_tail(ep, next, IpNote::Fragment);
            return Result::Done;
          }
          continue;
        }
        case 51:
          if (!skip_ah(next, payload)) {
            sink_.ip_tail(ep, 51, IpNote::Truncated);
            return Result::Done;
          }
          continue;
        default:
          break;
      }
      break;
    }
    const Result r = transport(next, payload, ep);
    if (r != Result::Done) sink_.ip_tail(ep, next, note_of(r));
    return Result::Done;
  }

  // Authentication header: its length counts 4-byte words, less 2.
  static bool skip_ah(std::uint8_t& next, View& payload) noexcept {
    if (payload.size < 2) return false;
    const std::size_t length = (std::size_t{payload.data[1]} + 2) * 4;
    if (payload.size < length) return false;
    next = payload.data[0];
    payload = payload.from(length);
    return true;
  }

  // What an IP header carries: a transport header or a tunnelled IP header.
  Result transport(std::uint8_t proto, View v, const Endpoints& ep) noexcept {
    switch (proto) {
      case 6: {
        if (v.size < 20) return Result::Truncated;
        if ((v.data[12] >> 4) < 5) return Result::Malformed;
        const std::uint16_t sport = be16(v.data), dport = be16(v.data + 2);
        const std::uint8_t flags = v.data[13];
        info_.has_tcp = true;
        info_.tcp_sport = sport;
        info_.tcp_dport = dport;
        info_.tcp_flags = flags;
        info_.has_l4_port = true;
        info_.l4_dport = dport;
        sink_.ports("TCP", ep, sport, dport, flags);
        return Result::Done;
      }
      case 17: {
        if (v.size < 8) return Result::Truncated;
        const std::uint16_t sport = be16(v.data), dport = be16(v.data + 2);
        info_.has_udp = true;
        info_.udp_sport = sport;
        info_.udp_dport = dport;
        info_.has_l4_port = true;
        info_.l4_dport = dport;
        sink_.ports("UDP", ep, sport, dport, 0);
        return Result::Done;
      }
      case 1:
        if (v.size < 4) return Result::Truncated;
        info_.has_icmp = true;
        info_.icmp_type = v.data[0];
        sink_.icmp("ICMP", ep, v.data[0], v.data[1]);
        return Result::Done;
      case 58:
        if (v.size < 4) return Result::Truncated;
        info_.has_icmpv6 = true;
        sink_.icmp("ICMPv6", ep, v.data[0], v.data[1]);
        return Result::Done;
      case 4:
        return ip_headers_ < kMaxIpHeaders ? ipv4(v) : Result::Unknown;
      case 41:
        return ip_headers_ < kMaxIpHeaders ? ipv6(v) : Result::Unknown;
      case 47:
        return ip_headers_ < kMaxIpHeaders ? gre(v) : Result::Unknown;
      default:
        return Result::Unknown;
    }
  }

  // GRE version 0 (RFC 2784, with the key and sequence words of RFC 2890). What it carries is
  // named by an Ethernet type: 0x6558 is a whole Ethernet frame (transparent bridging).
  Result gre(View v) noexcept {
    if (v.size < 4) return Result::Truncated;
    const std::uint16_t flags = be16(v.data);
    if ((flags & 0x0007) != 0 || (flags & 0x4000) != 0) return Result::Unknown;
    const std::size_t length = 4 + ((flags & 0x8000) ? 4 : 0) + ((flags & 0x2000) ? 4 : 0) +
                               ((flags & 0x1000) ? 4 : 0);
    if (v.size < length) return Result::Truncated;
    const std::uint16_t type = be16(v.data + 2);
    const View inner = v.from(length);
    sink_.segment("GRE");
    switch (type) {
      case 0x0800:
        return ipv4(inner);
      case 0x86dd:
        return ipv6(inner);
      case 0x6558:
        sink_.segment("Ether");
        if (inner.size < 14) return Result::Truncated;
        return network(be16(inner.data + 12), inner.from(14)) ? Result::Done : Result::Unknown;
      default:
        return network(type, inner) ? Result::Done : Result::Unknown;
    }
  }

  PacketInfo& info_;
  Sink& sink_;
  int ip_headers_ = 0;
};

}  // namespace

LinkType link_type_from_dlt(int dlt) noexcept {
  switch (dlt) {
    case 0:
      return LinkType::Null;
    case 1:
      return LinkType::Ethernet;
    case 12:   // DLT_RAW on most systems
    case 14:   // DLT_RAW on OpenBSD
    case 101:  // LINKTYPE_RAW in savefiles
      return LinkType::RawIp;
    case 108:
      return LinkType::Loop;
    case 113:
      return LinkType::LinuxSll;
    case 228:
      return LinkType::Ipv4;
    case 229:
      return LinkType::Ipv6;
    case 276:
      return LinkType::LinuxSll2;
    default:
      return LinkType::Unknown;
  }
}

PacketInfo dissect(const Frame& frame) noexcept {
  PacketInfo info;
  NoText sink;
  Walker<NoText>(info, sink).frame(frame);
  return info;
}

void summarize(const Frame& frame, PacketSummary& out) noexcept {
  PacketInfo info;
  Text sink(out.text_);
  Walker<Text>(info, sink).frame(frame);
  out.size_ = sink.finish();
}

std::size_t format_tcp_flags(std::uint8_t flags, char (&out)[8]) noexcept {
  static constexpr char kLetters[] = "FSRPAUEC";
  std::size_t n = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((flags >> bit) & 1u) out[n++] = kLetters[bit];
  }
  return n;
}

std::size_t format_ipv4(std::uint32_t address, char (&out)[16]) noexcept {
  std::size_t n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (address >> shift) & 0xffu;
    if (octet >= 100) out[n++] = static_cast<char>('0' + octet / 100);
    if (octet >= 10) out[n++] = static_cast<char>('0' + octet / 10 % 10);
    out[n++] = static_cast<char>('0' + octet % 10);
    if (shift != 0) out[n++] = '.';
  }
  out[n] = '\0';
  return n;
}

std::size_t format_ipv6(const std::uint8_t (&address)[16], char (&out)[46]) noexcept {
  std::uint16_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = be16(address + 2 * i);

  // The longest run of two or more zero words becomes "::"; the first one on a tie.
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t n = 0;
  const bool mapped = best == 0 && best_length == 5 && words[5] == 0xffff;
  const int hex_words = mapped ? 6 : 8;
  for (int i = 0; i < hex_words; ++i) {
    if (i == best) {
      out[n++] = ':';
      out[n++] = ':';
      i += best_length - 1;
      continue;
    }
    if (i != 0 && i != best + best_length) out[n++] = ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (words[i] >> shift) & 0xfu;
      if (digit != 0 || started || shift == 0) {
        out[n++] = kHex[digit];
        started = true;
      }
    }
  }
  if (mapped) {
    out[n++] = ':';
    char quad[16];
    const std::size_t length = format_ipv4(be32(address + 12), quad);
    for (std::size_t i = 0; i < length; ++i) out[n++] = quad[i];
  }
  out[n] = '\0';
  return n;
}

}  // namespace kavrelo
