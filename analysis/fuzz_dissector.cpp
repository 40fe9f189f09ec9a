// Feeds arbitrary bytes to the dissector under every link type. The first input byte picks
// the link type (modulo the number of types); the rest is the captured frame.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "analysis/packet_dissector.h"

namespace {

constexpr int kLinkTypes = static_cast<int>(kavrelo::LinkType::Ipv6) + 1;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using kavrelo::LinkType;
  const auto link = static_cast<LinkType>(data[0] % kLinkTypes);
  // A copy of exactly the frame's size, so that AddressSanitizer sees any read past its end.
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  const kavrelo::Frame frame{bytes, link};

  const kavrelo::PacketInfo info = kavrelo::dissect(frame);
  // One transport header at most, and the port the detectors use is that header's.
  check(int{info.has_tcp} + info.has_udp + info.has_icmp + info.has_icmpv6 <= 1);
  check(info.has_l4_port == (info.has_tcp || info.has_udp));
  if (info.has_tcp) check(info.l4_dport == info.tcp_dport);
  if (info.has_udp) check(info.l4_dport == info.udp_dport);
  check(!(info.has_arp && (info.has_ipv4 || info.has_ipv6)));
  // A transport header needs an IP header before it.
  if (info.has_tcp || info.has_udp || info.has_icmp || info.has_icmpv6) {
    check(info.has_ipv4 || info.has_ipv6);
  }

  kavrelo::PacketSummary summary;
  kavrelo::summarize(frame, summary);
  const std::string_view text = summary.view();
  check(!text.empty() && text.size() <= kavrelo::PacketSummary::kCapacity);
  for (char c : text) check(c >= 0x20 && c <= 0x7e);

  // A reused summary holds the new frame's text alone.
  const std::vector<char> first(text.begin(), text.end());
  const std::uint8_t other[] = {0};
  kavrelo::summarize(kavrelo::Frame{other, LinkType::Unknown}, summary);
  kavrelo::summarize(frame, summary);
  check(summary.view() == std::string_view(first.data(), first.size()));
  return 0;
}
