// Nanoseconds per frame of dissect and summarize. The capture thread dissects every frame and
// summarizes every frame that is not IPv4, at up to a million frames per second.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/packet_dissector.h"
#include "tests/dissector/frame_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Mix {
  const char* name;
  std::vector<kavrelo::Frame> frames;
};

// Repeats whole passes over the mix until at least 20 million frames are timed: six frames take
// 3333334 rounds, or 20000004 calls. About a tenth as many run untimed first to fill caches and
// train the branch predictor. The mix must not be empty, since its size is a divisor.
template <class Fn>
double ns_per_frame(const Mix& mix, Fn&& fn) {
  const std::size_t target = 20'000'000;
  const std::size_t rounds = target / mix.frames.size() + 1;
  for (std::size_t r = 0; r < rounds / 10 + 1; ++r) {  // warm-up
    for (const auto& f : mix.frames) fn(f);
  }
  const auto start = Clock::now();
  for (std::size_t r = 0; r < rounds; ++r) {
    for (const auto& f : mix.frames) fn(f);
  }
  const std::chrono::duration<double, std::nano> took = Clock::now() - start;
  return took.count() / double(rounds * mix.frames.size());
}

}  // namespace

int main() {
  const auto cases = kavrelo::test::frame_cases();
  Mix all{"all test frames", {}};
  Mix common{"TCP/UDP/ICMP over Ethernet, IPv4 and IPv6", {}};
  for (const auto& c : cases) {
    const kavrelo::Frame f{c.bytes, c.link};
    all.frames.push_back(f);
    // Cases are picked by name, so one renamed in frame_cases() drops out of this mix without an
    // error.
    if (c.name == "ether_ipv4_tcp" || c.name == "ether_ipv6_tcp" ||
        c.name == "ether_ipv4_udp_padded" || c.name == "ether_ipv4_icmp_echo" ||
        c.name == "ether_arp_request" || c.name == "vlan_8021q") {
      common.frames.push_back(f);
    }
  }

  // Every result flows into this volatile, which keeps the optimizer from dropping calls whose
  // output nobody reads.
  volatile unsigned sink = 0;
  // One summary object serves all calls, so its construction is not part of the time per frame.
  kavrelo::PacketSummary summary;
  std::printf("dissector benchmark (ns per frame, lower is better)\n");
  for (const Mix* mix : {&common, &all}) {
    const double d = ns_per_frame(*mix, [&](const kavrelo::Frame& f) {
      const kavrelo::PacketInfo info = kavrelo::dissect(f);
      sink = sink + info.l4_dport + info.has_ipv4;
    });
    const double s = ns_per_frame(*mix, [&](const kavrelo::Frame& f) {
      kavrelo::summarize(f, summary);
      sink = sink + static_cast<unsigned>(summary.view().size());
    });
    std::printf("  %-45s %3zu frames: dissect %6.1f ns, summarize %6.1f ns\n", mix->name,
                mix->frames.size(), d, s);
  }
  // Another use of the sum; the status is 1 only if it happens to equal that constant.
  return sink == 0xdeadbeef ? 1 : 0;
}
