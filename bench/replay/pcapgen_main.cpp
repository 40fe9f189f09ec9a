// kavrelo_pcapgen: writes a deterministic Ethernet capture of a realistic traffic mix for the
// replay benchmark.
//
//   kavrelo_pcapgen OUT.pcap [--frames N] [--seed S]
//
// Mostly IPv4 TCP flows (handshake, data both ways, close) to common and a few unusual server
// ports, some on a VLAN; UDP (DNS, NTP, QUIC, mDNS, SSDP, VoIP); ICMP; ARP; IPv6; IGMP, GRE
// and ESP; and one port scan of 300 ports of one host, answered by resets. About 2,000
// distinct IPv4 addresses.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/replay/capture_file.h"
#include "tests/traffic_graph/frame_builder.h"

namespace kavrelo::bench {
namespace {

using namespace kavrelo::test;
using namespace kavrelo::tcp_flag;

// One TCP connection in progress. client is the side that sends the SYN, and each seq field holds
// the next sequence number that side will send.
struct Flow {
  std::uint32_t client = 0, server = 0;
  std::uint16_t sport = 0, dport = 0;
  std::uint32_t client_seq = 0, server_seq = 0;
  int sent = 0, length = 0;  // packets so far and before closing
  bool vlan = false;
};

// Produces one frame per call to next, choosing a kind of traffic at random and keeping state for
// TCP flows, open DNS queries and the scan. The random choices draw from the single generator
// random_, so adding, removing or reordering a draw changes the frames that follow for the same
// seed.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {
    for (std::uint32_t i = 0; i < 1500; ++i) clients_.push_back(ipv4("10.0.0.0") + 256 + i);
    const char* nets[] = {"203.0.113.0", "198.51.100.0", "192.0.2.0",   "93.184.216.0",
                          "151.101.0.0", "104.16.0.0",   "142.250.0.0", "52.84.0.0"};
    // Servers are dealt to the eight networks in turn, 60 in each with last bytes 1 to 60. As low
    // indices are picked more often, the busiest servers are thus spread over all the networks.
    for (std::uint32_t i = 0; i < 480; ++i) servers_.push_back(ipv4(nets[i % 8]) + 1 + i / 8);
    for (int i = 0; i < 40; ++i) {
      v6_hosts_.push_back(ipv6(0x2001, 0xdb8, 0, static_cast<std::uint16_t>(i % 4), 0, 0, 0,
                               static_cast<std::uint16_t>(i + 1)));
    }
    flows_.resize(3000);
    // Flows pick their ends from clients_ and servers_, so both lists must be filled first.
    for (Flow& f : flows_) f = new_flow();
  }

  // The next frame of the mix; the scan is woven in from scan_start on.
  Bytes next(std::size_t index, std::size_t scan_start) {
    // The scan takes every seventh index until port 300 is answered. Its 600 frames span about
    // 4200 indices, so with the start at two fifths, a capture needs about 7000 frames to hold the
    // whole scan.
    if (index >= scan_start && scan_port_ <= 300 && index % 7 == 0) return scan_step();
    const std::uint32_t pick = uniform(0, 999);
    // The limits are cumulative, in thousandths: 78% TCP, 11% UDP, 2% ICMP, 2% ARP, 5.5% IPv6 and
    // 1.5% other protocols.
    if (pick < 780) return tcp_step();
    if (pick < 890) return udp_frame();
    if (pick < 910) return icmp_frame();
    if (pick < 930) return arp_frame();
    if (pick < 985) return ipv6_frame();
    return other_frame();
  }

 private:
  // Both bounds are included.
  std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random_);
  }
  std::uint32_t client() { return clients_[skewed(clients_.size())]; }
  std::uint32_t server() { return servers_[skewed(servers_.size())]; }
  // Lower indices far more often, as real hosts are far from uniform.
  std::size_t skewed(std::size_t n) {
    // Squaring u pulls the index down: half of the draws have u below 0.5 and land in the first
    // quarter, indices 0 to 374 of 1500. n must not be 0, and the min keeps the result in range
    // whatever the rounding.
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    return std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * u * u));
  }
  std::uint16_t ephemeral() { return static_cast<std::uint16_t>(uniform(32768, 60999)); }

  Flow new_flow() {
    // Repetition serves as weight: 443 fills 10 of the 27 entries and 80 fills 3, while the others
    // appear once.
    static const std::uint16_t kPorts[] = {443,  443,  443,  443,  443,  443,  443,  443,  443,
                                           443,  80,   80,   80,   22,   993,  25,   3306, 5432,
                                           8080, 8443, 3389, 6379, 8081, 9000, 9200, 1883, 6667};
    Flow f;
    f.client = client();
    // One flow in ten stays inside the local network.
    f.server = uniform(0, 9) == 0 ? clients_[uniform(0, 40)] : server();
    f.sport = ephemeral();
    f.dport = kPorts[uniform(0, std::size(kPorts) - 1)];
    f.client_seq = static_cast<std::uint32_t>(random_());
    f.server_seq = static_cast<std::uint32_t>(random_());
    // The product of two draws favours short flows but allows long ones, from 6 to 606. The
    // minimum of 6 leaves room for the three handshake packets before the close.
    f.length = static_cast<int>(6 + std::min<std::uint32_t>(600, uniform(0, 60) * uniform(0, 10)));
    f.vlan = uniform(0, 19) == 0;
    return f;
  }

  // 55% of the packets carry no data, 30% a small payload and 15% a large one.
  std::size_t payload_size() {
    const std::uint32_t p = uniform(0, 99);
    if (p < 55) return 0;
    if (p < 85) return uniform(1, 200);
    return uniform(1000, 1448);
  }

  // Advances one flow by one packet, with f.sent as its state: SYN, SYN with ACK, ACK, then data
  // or plain ACKs from either side, and a single FIN when sent reaches length. A flow of length 6
  // therefore gives 7 frames, numbered 0 to 6.
  Bytes tcp_step() {
    Flow& f = flows_[skewed(flows_.size())];
    TcpFields t;
    bool from_client = true;
    switch (f.sent) {
      case 0:
        t.flags = kSyn;
        break;
      case 1:
        t.flags = kSyn | kAck;
        from_client = false;
        break;
      case 2:
        t.flags = kAck;
        break;
      default:
        // Two packets in three come from the client.
        from_client = uniform(0, 2) != 0;
        t.payload = payload_size();
        t.flags = t.payload ? (kPsh | kAck) : kAck;
        // The FIN replaces the flags chosen above but keeps the payload.
        if (f.sent >= f.length) t.flags = kFin | kAck;
    }
    t.sport = from_client ? f.sport : f.dport;
    t.dport = from_client ? f.dport : f.sport;
    // A reference, so that the addition below advances the sender's own counter after its old
    // value went into the packet.
    std::uint32_t& seq = from_client ? f.client_seq : f.server_seq;
    t.seq = seq;
    t.ack = from_client ? f.server_seq : f.client_seq;
    // SYN and FIN each take one sequence number besides the payload: a SYN at 1000 makes the next
    // number 1001, which the other side then acknowledges. The unsigned addition wraps as TCP
    // sequence numbers do.
    seq += static_cast<std::uint32_t>(t.payload) + ((t.flags & (kSyn | kFin)) ? 1 : 0);
    Bytes frame = from_client ? tcp_v4(f.client, f.server, t) : tcp_v4(f.server, f.client, t);
    if (f.vlan) frame = with_vlan(frame, 10);
    // Refills the slot after the FIN, so the number of open flows stays at 3000. It comes last
    // because f is still needed to build the frame.
    if (++f.sent > f.length) f = new_flow();
    return frame;
  }

  Bytes udp_frame() {
    const std::uint32_t kind = uniform(0, 99);
    const std::uint32_t c = client();
    if (kind < 45) {  // DNS query, or the answer to a query still pending
      const std::uint32_t dns = ipv4("10.0.0.53");
      // With nothing pending a query is always sent, which also keeps size() - 1 below from
      // wrapping.
      if (pending_dns_.empty() || uniform(0, 1) == 0) {
        const std::uint16_t port = ephemeral();
        // At 64 pending queries, further ones are still sent but not remembered, so they get no
        // answer.
        if (pending_dns_.size() < 64) pending_dns_.emplace_back(c, port);
        return udp_v4(c, dns, port, 53, uniform(20, 60));
      }
      const std::size_t at = uniform(0, static_cast<std::uint32_t>(pending_dns_.size() - 1));
      // Copied out, because the next line overwrites the slot. The last entry fills the gap, which
      // is cheap, and the order of the list does not matter.
      const auto [asker, port] = pending_dns_[at];
      pending_dns_[at] = pending_dns_.back();
      pending_dns_.pop_back();
      return udp_v4(dns, asker, 53, port, uniform(60, 300));
    }
    if (kind < 60) return udp_v4(c, server(), ephemeral(), 443, uniform(20, 1250));  // QUIC
    if (kind < 68) return udp_v4(c, ipv4("10.0.0.123"), 123, 123, 48);               // NTP
    // The multicast group and port of mDNS; the next line uses those of SSDP.
    if (kind < 78) return udp_v4(c, ipv4("224.0.0.251"), 5353, 5353, uniform(30, 300));
    if (kind < 85) return udp_v4(c, ipv4("239.255.255.250"), ephemeral(), 1900, 120);
    if (kind < 93) return udp_v4(c, server(), 5060, 5060, uniform(300, 900));  // SIP
    return udp_v4(c, server(), ephemeral(), static_cast<std::uint16_t>(uniform(10000, 20000)),
                  uniform(100, 200));  // RTP
  }

  // Echo requests and replies make up 40% each and are drawn independently, so a reply need not
  // match an earlier request. The rest are port unreachable (3, 3) and time exceeded (11, 0) from
  // the gateway.
  Bytes icmp_frame() {
    const std::uint32_t c = client(), s = server();
    const std::uint32_t kind = uniform(0, 9);
    if (kind < 4) return icmp_v4(c, s, 8, 0, 56);
    if (kind < 8) return icmp_v4(s, c, 0, 0, 56);
    if (kind < 9) return icmp_v4(ipv4("10.0.0.1"), c, 3, 3, 28);
    return icmp_v4(ipv4("10.0.0.1"), c, 11, 0, 28);
  }

  Bytes arp_frame() {
    // Three times in four the address asked for is the gateway's. Below, a reply swaps the two,
    // since the owner of b answers a.
    const std::uint32_t a = client(), b = uniform(0, 3) ? ipv4("10.0.0.1") : client();
    return uniform(0, 1) ? arp(1, a, b) : arp(2, b, a);
  }

  // These frames are drawn singly, without flow state, so the TCP ones are plain ACK segments with
  // no handshake. ICMPv6 type 135 is a neighbour solicitation and 128 an echo request.
  Bytes ipv6_frame() {
    const Ipv6Address& a = v6_hosts_[uniform(0, 39)];
    const Ipv6Address& b = v6_hosts_[uniform(0, 39)];
    const std::uint32_t kind = uniform(0, 9);
    if (kind < 6) {
      TcpFields t;
      t.sport = ephemeral();
      t.dport = 443;
      t.flags = kAck;
      t.payload = payload_size();
      return tcp_v6(a, b, t);
    }
    if (kind < 9) return udp_v6(a, b, 5353, 5353, uniform(30, 200));
    return icmp_v6(a, b, static_cast<std::uint8_t>(uniform(0, 1) ? 135 : 128));
  }

  Bytes other_frame() {
    const std::uint32_t kind = uniform(0, 2);
    if (kind == 0) return other_v4(client(), ipv4("224.0.0.22"), kProtoIgmp, 8);
    if (kind == 1) return other_v4(ipv4("10.0.0.1"), ipv4("203.0.113.200"), kProtoGre, 64);
    return other_v4(ipv4("10.0.0.1"), ipv4("198.51.100.250"), 50, 120);  // ESP
  }

  // A source probing ports 1 to 300 of one host, each probe answered by a reset.
  Bytes scan_step() {
    const std::uint32_t scanner = ipv4("198.51.100.66"), target = ipv4("10.0.1.10");
    const auto port = static_cast<std::uint16_t>(scan_port_);
    // Calls alternate between probe and reset. The port moves on only after the reset, so both
    // frames of a pair use the same one.
    if (!scan_answer_) {
      scan_answer_ = true;
      return tcp_v4(scanner, target, TcpFields{41234, port, kSyn, 1000, 0, 0});
    }
    scan_answer_ = false;
    ++scan_port_;
    // The reset acknowledges 1001, the probe's sequence number 1000 plus one for its SYN.
    return tcp_v4(target, scanner, TcpFields{port, 41234, kRst | kAck, 0, 1001, 0});
  }

  std::mt19937_64 random_;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> pending_dns_;  // (client, port) asked
  std::vector<std::uint32_t> clients_, servers_;
  std::vector<Ipv6Address> v6_hosts_;
  std::vector<Flow> flows_;
  // The next port to probe; 301 means that the scan is over.
  std::uint32_t scan_port_ = 1;
  bool scan_answer_ = false;
};

int usage() {
  std::fprintf(stderr, "usage: kavrelo_pcapgen OUT.pcap [--frames N] [--seed S]\n");
  return 2;
}

}  // namespace
}  // namespace kavrelo::bench

int main(int argc, char** argv) {
  using namespace kavrelo::bench;
  if (argc < 2) return usage();
  std::string out = argv[1];
  std::size_t frames = 1000000;
  std::uint64_t seed = 1;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return usage();
    }
  }
  CaptureWriter writer;
  std::string error;
  if (!writer.open(out, DLT_EN10MB, error)) {
    std::fprintf(stderr, "kavrelo_pcapgen: %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  Generator generator(seed);
  // Timing has its own generator, so drawing the gaps does not disturb the sequence that decides
  // the frames.
  std::mt19937_64 clock(seed + 1);
  // A fixed start instead of the current time keeps the output repeatable.
  std::uint64_t time_us = 1700000000ULL * 1000000;
  for (std::size_t i = 0; i < frames; ++i) {
    const kavrelo::test::Bytes frame = generator.next(i, frames * 2 / 5);
    writer.write(time_us, frame);
    // Gaps of 1 to 40 us keep the timestamps strictly increasing; a million frames cover about 20
    // seconds.
    time_us += 1 + clock() % 40;
  }
  return 0;
}
