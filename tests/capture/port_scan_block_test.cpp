#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/capture/capture_rig.h"
#include "tests/capture/peer_traffic.h"
#include "tests/support/root_guard.h"

namespace kavrelo::test {
namespace {

using namespace std::chrono_literals;

// The whole defence on real traffic: the scan is captured in a(), the platform firewall
// tool runs on the capture thread, so its rule lands in a(), and the peer is cut off.
TEST(PortScanDefence, ScanFromThePeerBlocksItInTheCapturingNamespace) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("nft");
  KAVRELO_REQUIRE_TOOL("nmap");
  KAVRELO_REQUIRE_TOOL("nc");
  KAVRELO_REQUIRE_TOOL("ping");
  CaptureRig rig(make_platform_firewall_tool());
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();
  ASSERT_TRUE(start_listener(rig));
  const std::vector<std::string> connect = {"nc", "-z", "-w", "1", NetnsPair::kAddrA, kTcpPort};
  ASSERT_EQ(rig.net.exec(rig.net.b(), connect).exit_status, 0) << "the listener is not reachable";

  ASSERT_TRUE(rig.start_in_a(""));
  // -n: no reverse name look-up, which would wait for a name server that is not there.
  rig.from_b({"nmap", "-n", "-sS", "-p", "1-200", "-T5", NetnsPair::kAddrA});
  const std::string scan_alert = "ALERTA: Posible escaneo de puertos: 10.77.0.2 -> 10.77.0.1";
  const std::string block_report = "DEFENSA ACTIVA: 10.77.0.2 bloqueada automáticamente.";
  ASSERT_TRUE(rig.sink.wait_until(
      [&](const auto& lines) { return count_lines(lines, LogLevel::Alert, {block_report}) > 0; },
      10s));
  rig.capture.request_stop();
  ASSERT_TRUE(rig.capture.wait_for_end(1s));

  const auto lines = rig.sink.lines();
  std::size_t alert_at = lines.size(), report_at = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].level != LogLevel::Alert) continue;
    if (lines[i].message == scan_alert) alert_at = i;
    if (lines[i].message == block_report) report_at = i;
  }
  ASSERT_LT(alert_at, lines.size());
  EXPECT_EQ(report_at, alert_at + 1);
  EXPECT_EQ(count_lines(lines, LogLevel::Alert, {scan_alert}), 1u);

  const CommandResult table =
      rig.net.exec(rig.net.a(), {"nft", "list", "table", "inet", "kavrelo"});
  EXPECT_EQ(table.exit_status, 0) << table.output;
  EXPECT_NE(table.output.find("10.77.0.2"), std::string::npos) << table.output;
  EXPECT_NE(table.output.find("Block_Anomaly_10.77.0.2"), std::string::npos) << table.output;
  // Nothing of it in the namespace the test process runs in.
  const CommandResult host = run_command({"nft", "list", "ruleset"});
  EXPECT_EQ(host.output.find("Block_Anomaly_10.77.0.2"), std::string::npos) << host.output;

  EXPECT_NE(rig.net.exec(rig.net.b(), connect).exit_status, 0) << "the peer still connects";
  EXPECT_NE(
      rig.net.exec(rig.net.b(), {"ping", "-c", "1", "-W", "1", NetnsPair::kAddrA}).exit_status, 0);
  EXPECT_TRUE(rig.reports->events().empty());
}

}  // namespace
}  // namespace kavrelo::test
