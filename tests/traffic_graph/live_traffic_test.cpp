// Real traffic between two network namespaces, captured from the veth with libpcap and fed to
// the model as the capture thread would: kernel-made frames give the expected lines, and a
// real port scan raises one alert and one block.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/root_guard.h"
#include "tests/traffic_graph/model_fixture.h"

namespace kavrelo::test {
namespace {

struct PcapClose {
  void operator()(pcap_t* p) const { pcap_close(p); }
};
using PcapHandle = std::unique_ptr<pcap_t, PcapClose>;

// Opens a non-blocking capture on ifname inside namespace ns; the socket stays there.
PcapHandle open_in_namespace(const std::string& ns, const char* ifname, std::string& error) {
  ThreadInNetns inside(ns);
  if (!inside.ok()) {
    error = "cannot enter namespace " + ns;
    return nullptr;
  }
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle handle(pcap_create(ifname, errbuf));
  if (!handle) {
    error = errbuf;
    return nullptr;
  }
  pcap_set_snaplen(handle.get(), 512);
  pcap_set_immediate_mode(handle.get(), 1);
  pcap_set_buffer_size(handle.get(), 4 << 20);
  if (pcap_activate(handle.get()) < 0 || pcap_setnonblock(handle.get(), 1, errbuf) != 0) {
    error = pcap_geterr(handle.get());
    return nullptr;
  }
  return handle;
}

struct Captured {
  std::vector<std::uint8_t> bytes;
};

void collect(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
  auto* out = reinterpret_cast<std::vector<Captured>*>(user);
  out->push_back({std::vector<std::uint8_t>(bytes, bytes + header->caplen)});
}

// Reads whatever the capture holds until it has been quiet for a while.
std::vector<Captured> drain(pcap_t* handle) {
  std::vector<Captured> frames;
  auto quiet_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - quiet_since < std::chrono::milliseconds(300)) {
    const int n = pcap_dispatch(handle, -1, collect, reinterpret_cast<u_char*>(&frames));
    if (n > 0) quiet_since = std::chrono::steady_clock::now();
    if (n < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return frames;
}

bool contains(const std::vector<LoggedLine>& lines, const LoggedLine& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST(LiveTraffic, PingAndPortScanThroughTheModel) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("nmap");
  KAVRELO_REQUIRE_TOOL("ping");
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  std::string error;
  PcapHandle capture = open_in_namespace(pair.b(), NetnsPair::kIfB, error);
  ASSERT_TRUE(capture) << error;
  ASSERT_EQ(pcap_datalink(capture.get()), DLT_EN10MB);

  const CommandResult ping =
      pair.exec(pair.a(), {"ping", "-n", "-c", "2", "-i", "0.2", NetnsPair::kAddrB});
  ASSERT_EQ(ping.exit_status, 0) << ping.output;
  // A SYN scan of 40 closed ports, each probe answered by a reset. The probes leave from
  // port 50000 so that the resets come back to a port no detector minds.
  const CommandResult nmap = pair.exec(pair.a(), {"nmap", "-n", "-Pn", "-sS", "--max-retries", "0",
                                                  "-g", "50000", "-p", "1-40", NetnsPair::kAddrB});
  ASSERT_EQ(nmap.exit_status, 0) << nmap.output;

  const std::vector<Captured> frames = drain(capture.get());
  ModelUnderTest m;
  for (const Captured& frame : frames) m.feed(frame.bytes, link_type_from_dlt(DLT_EN10MB));
  const std::vector<LoggedLine> lines = m.lines();

  EXPECT_TRUE(contains(lines, {"10.77.0.1 -> 10.77.0.2 | Tipo ICMP: 8", LogLevel::Icmp}));
  EXPECT_TRUE(contains(lines, {"10.77.0.2 -> 10.77.0.1 | Tipo ICMP: 0", LogLevel::Icmp}));
  // Every probed port shows up as a SYN line and is answered by a reset.
  for (int port = 1; port <= 40; ++port) {
    const std::string p = std::to_string(port);
    EXPECT_TRUE(contains(
        lines,
        {"10.77.0.1 -> 10.77.0.2 | Puerto TCP: 50000->" + p + " Banderas: S", LogLevel::Tcp}))
        << port;
    EXPECT_TRUE(contains(
        lines,
        {"10.77.0.2 -> 10.77.0.1 | Puerto TCP: " + p + "->50000 Banderas: RA", LogLevel::Tcp}))
        << port;
  }

  EXPECT_EQ(m.alerts(),
            (std::vector<std::string>{"ALERTA: Posible escaneo de puertos: 10.77.0.1 -> 10.77.0.2",
                                      "DEFENSA ACTIVA: 10.77.0.1 bloqueada automáticamente."}));
  EXPECT_EQ(m.blocked(), std::vector<std::string>{"10.77.0.1"});
  EXPECT_EQ(m.anomalous(), std::set<std::string>{"10.77.0.1"});
  std::uint64_t counted = 0;
  for (const auto& [level, count] : m.model().get_stats().protocol_counts) counted += count;
  EXPECT_EQ(counted, frames.size());
}

}  // namespace
}  // namespace kavrelo::test
