/*
 * Builds synthetic Ethernet frames byte by byte and writes them to a pcap file through libpcap's
 * dumper. Small helpers append big-endian fields and link and IPv4 headers to a growing buffer,
 * and a seeded generator picks a protocol for each frame and adds the rest behind them. A frame
 * grows from front to back, so headers go in wire order and each length has to be known before the
 * data it counts is appended. All random values of a run come from one engine, so adding or moving
 * a draw changes every frame after it.
 */
#include "bench/capture/frame_mix.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "capture/pcap_handle.h"

namespace kavrelo::bench {

namespace {

using Bytes = std::vector<std::uint8_t>;

// High byte first, as network order wants: 0x0800 goes out as 08 00.
void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value >> 16));
  put16(out, static_cast<std::uint16_t>(value));
}

void ethernet(Bytes& out, std::uint16_t type, bool broadcast) {
  // A first octet of 0x02 marks a locally administered unicast address, outside the
  // vendor-assigned ranges.
  static constexpr std::array<std::uint8_t, 6> kNobody = {0x02, 0, 0, 0, 0, 0x02};
  static constexpr std::array<std::uint8_t, 6> kSender = {0x02, 0, 0, 0, 0, 0x01};
  for (int i = 0; i < 6; ++i) out.push_back(broadcast ? 0xff : kNobody[i]);
  out.insert(out.end(), kSender.begin(), kSender.end());
  put16(out, type);
}

// `payload` counts everything after the 20 header bytes, transport header included, and the caller
// must then append exactly that much. TCP with 120 data bytes passes 140, giving a total length of
// 160.
void ipv4(Bytes& out, std::uint8_t protocol, std::uint32_t src, std::uint32_t dst,
          std::size_t payload) {
  const std::size_t start = out.size();
  out.push_back(0x45);
  out.push_back(0);
  put16(out, static_cast<std::uint16_t>(20 + payload));
  put16(out, 0);
  put16(out, 0x4000);
  out.push_back(64);
  out.push_back(protocol);
  // The checksum field has to be zero while the header is summed; its two bytes are filled in at
  // the end.
  put16(out, 0);
  put32(out, src);
  put32(out, dst);
  std::uint32_t sum = 0;
  // Ten 16-bit words cannot overflow 32 bits. The carries are folded in a loop because one fold
  // can carry again: 0x2fffe becomes 0x10000, then 1.
  for (std::size_t i = start; i < start + 20; i += 2) sum += (out[i] << 8) | out[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  const auto checksum = static_cast<std::uint16_t>(~sum);
  out[start + 10] = static_cast<std::uint8_t>(checksum >> 8);
  out[start + 11] = static_cast<std::uint8_t>(checksum);
}

class Mix {
 public:
  Bytes next() {
    // Both ends are inclusive, so the limits below are cumulative percentages: 75 TCP, 12 UDP, 5
    // ICMP, 5 ARP and 3 IPv6.
    const std::uint32_t pick = uniform(0, 99);
    if (pick < 75) return tcp();
    if (pick < 87) return udp();
    if (pick < 92) return icmp();
    if (pick < 97) return arp();
    return ipv6();
  }

 private:
  std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random_);
  }
  // Offsets above 255 carry into the third octet: 300 gives 10.1.1.44.
  std::uint32_t client() { return 0x0a010000u + uniform(1, 400); }  // 10.1.x.x
  std::uint32_t server() { return 0xc6336400u + uniform(1, 120); }  // 198.51.100.x
  std::size_t payload() {
    // Three zeros in six entries leave about half the segments without data.
    static constexpr std::array<std::size_t, 6> kSizes = {0, 0, 0, 120, 520, 1400};
    return kSizes[uniform(0, kSizes.size() - 1)];
  }

  Bytes tcp() {
    static constexpr std::array<std::uint16_t, 8> kPorts = {443, 443, 443, 80, 22, 993, 8081, 9200};
    // SYN, SYN-ACK, ACK, PSH-ACK and FIN-ACK, drawn independently of size and direction, so the
    // frames form no real conversations.
    static constexpr std::array<std::uint8_t, 5> kFlags = {0x02, 0x12, 0x10, 0x18, 0x11};
    const std::size_t data = payload();
    const bool to_server = uniform(0, 1) == 0;
    const std::uint32_t c = client(), s = server();
    const std::uint16_t cport = static_cast<std::uint16_t>(uniform(32768, 60999));
    const std::uint16_t sport = kPorts[uniform(0, kPorts.size() - 1)];
    Bytes out;
    ethernet(out, 0x0800, false);
    // Addresses here and ports below swap on the same flag, which keeps the service port with the
    // server's address.
    ipv4(out, 6, to_server ? c : s, to_server ? s : c, 20 + data);
    put16(out, to_server ? cport : sport);
    put16(out, to_server ? sport : cport);
    put32(out, uniform(0, 0xffffffffu));
    put32(out, uniform(0, 0xffffffffu));
    out.push_back(0x50);
    out.push_back(kFlags[uniform(0, kFlags.size() - 1)]);
    put16(out, 64240);
    put16(out, 0);
    put16(out, 0);
    out.resize(out.size() + data, 0x61);
    return out;
  }
  Bytes udp() {
    Bytes out;
    ethernet(out, 0x0800, false);
    ipv4(out, 17, client(), 0xc6336435u, 8 + 40);  // 198.51.100.53
    put16(out, static_cast<std::uint16_t>(uniform(32768, 60999)));
    put16(out, 53);
    put16(out, 8 + 40);
    // Over IPv4 a zero UDP checksum means that the sender computed none.
    put16(out, 0);
    out.resize(out.size() + 40, 0x62);
    return out;
  }
  Bytes icmp() {
    Bytes out;
    ethernet(out, 0x0800, false);
    ipv4(out, 1, client(), server(), 8 + 56);
    out.push_back(8);
    out.push_back(0);
    put16(out, 0);
    // One write covers identifier and sequence number: a value up to 0xffff leaves the identifier
    // zero.
    put32(out, uniform(0, 0xffff));
    out.resize(out.size() + 56, 0x63);
    return out;
  }
  Bytes arp() {
    Bytes out;
    ethernet(out, 0x0806, true);
    put16(out, 1);
    put16(out, 0x0800);
    out.push_back(6);
    out.push_back(4);
    put16(out, 1);
    for (std::uint8_t b : {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}) out.push_back(b);
    put32(out, client());
    for (int i = 0; i < 6; ++i) out.push_back(0);
    put32(out, client());
    // 14 bytes of Ethernet and 28 of ARP make 42, padded to the 60-byte minimum without the frame
    // check sequence.
    out.resize(60, 0);
    return out;
  }
  Bytes ipv6() {
    Bytes out;
    ethernet(out, 0x86dd, false);
    put32(out, 0x60000000u);
    // Unlike the IPv4 total length, this one leaves out the 40-byte IP header.
    put16(out, 8 + 32);
    out.push_back(17);
    out.push_back(64);
    for (int side = 0; side < 2; ++side) {
      put32(out, 0x20010db8u);
      put32(out, 0);
      put32(out, 0);
      put32(out, uniform(1, 200));
    }
    put16(out, static_cast<std::uint16_t>(uniform(32768, 60999)));
    put16(out, 443);
    put16(out, 8 + 32);
    put16(out, 0);
    out.resize(out.size() + 32, 0x64);
    return out;
  }

  std::mt19937 random_{20251220};
};

}  // namespace

bool write_frame_mix(const std::string& path, std::size_t frames, std::string& error) {
  PcapHandle dead(pcap_open_dead(DLT_EN10MB, 262144));
  if (!dead) {
    error = "pcap_open_dead failed";
    return false;
  }
  PcapDumper dumper(pcap_dump_open(dead.get(), path.c_str()));
  if (!dumper) {
    error = pcap_geterr(dead.get());
    return false;
  }
  Mix mix;
  for (std::size_t i = 0; i < frames; ++i) {
    const Bytes frame = mix.next();
    pcap_pkthdr header{};
    // Frames are 10 microseconds apart, 100000 to the second: frame 250003 gets second 1700000002
    // and microsecond 500030.
    header.ts.tv_sec = static_cast<decltype(header.ts.tv_sec)>(1700000000 + i / 100000);
    header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>((i % 100000) * 10);
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    // pcap_dump has the signature of a capture callback, hence the cast, and returns nothing;
    // write errors are looked for in the flush after the loop.
    pcap_dump(reinterpret_cast<u_char*>(dumper.get()), &header, frame.data());
  }
  if (pcap_dump_flush(dumper.get()) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace kavrelo::bench
