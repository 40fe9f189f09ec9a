#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/capture/capture_rig.h"
#include "tests/support/root_guard.h"

namespace kavrelo::test {
namespace {

using namespace std::chrono_literals;

class SilentStopTest : public ::testing::TestWithParam<const char*> {};

// Nothing arrives, so only the stop itself can end the blocked read.
TEST_P(SilentStopTest, EndsWithinTheStopSequencesWait) {
  KAVRELO_REQUIRE_ROOT();
  CaptureRig rig;
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();
  ASSERT_TRUE(rig.start_in_a(GetParam()));
  std::this_thread::sleep_for(300ms);  // well inside a blocking read by now

  rig.capture.request_stop();
  EXPECT_TRUE(rig.capture.wait_for_end(1s));
  EXPECT_FALSE(rig.capture.ended_by_itself());
  EXPECT_TRUE(rig.reports->events().empty());
}

INSTANTIATE_TEST_SUITE_P(Filters, SilentStopTest, ::testing::Values("udp port 9", "host 10.77.0.9"),
                         [](const auto& info) {
                           return std::string(info.index ? "OtherHost" : "Port");
                         });

// A firewall tool that holds the caller until released: the capture that detects the scan
// stays inside process_packet for as long as the test wants.
class LatchTool : public FirewallTool {
 public:
  ToolOutcome add_inbound_block(const std::string&, const std::string&) override {
    std::unique_lock lock(mutex_);
    entered_thread_ = std::this_thread::get_id();
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return {true, 0, {}};
  }
  bool wait_entered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entered_; });
  }
  std::thread::id entered_thread() {
    std::lock_guard lock(mutex_);
    return entered_thread_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false;
  std::thread::id entered_thread_;
};

TEST(CaptureRestart, StoppedCaptureNeverFeedsTheModelAgain) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("nmap");
  KAVRELO_REQUIRE_TOOL("ping");
  auto owned = std::make_unique<LatchTool>();
  LatchTool& latch = *owned;
  CaptureRig rig(std::move(owned));
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();
  // Released however the test ends, so that the first capture's thread can finish.
  struct Release {
    LatchTool& latch;
    ~Release() { latch.release(); }
  } release_on_exit{latch};

  ASSERT_TRUE(rig.start_in_a(""));
  rig.net.spawn(rig.net.b(), {"nmap", "-sS", "-Pn", "-n", "-p", "1-200", "-T5", NetnsPair::kAddrA});
  ASSERT_TRUE(latch.wait_entered(10s)) << "no port scan detected";
  const std::thread::id first = latch.entered_thread();

  // The operator stops and starts again while the first capture is still in the blocker.
  rig.capture.request_stop();
  ASSERT_TRUE(rig.start_in_a(""));
  rig.from_b({"ping", "-c", "3", "-i", "0.2", "-W", "1", NetnsPair::kAddrA});
  std::this_thread::sleep_for(300ms);
  const std::size_t before_release = rig.sink.lines().size();
  for (const auto& line : rig.sink.lines()) {
    ASSERT_EQ(line.thread, first) << "a second capture fed the model meanwhile: " << line.message;
  }

  latch.release();
  const std::string peer_ping = "10.77.0.2 -> 10.77.0.1 | Tipo ICMP: 8";
  EXPECT_TRUE(rig.sink.wait_until(
      [&](const auto& lines) {
        for (const auto& line : lines) {
          if (line.thread != first && line.message == peer_ping) return true;
        }
        return false;
      },
      3s))
      << "the new capture never fed the model";
  rig.capture.request_stop();
  ASSERT_TRUE(rig.capture.wait_for_end(1s));

  // After the scan alert, the first capture only finishes the packet it was in: its block
  // report, never another packet's line. The second capture's lines all come afterwards.
  const auto lines = rig.sink.lines();
  const std::string scan_alert = "ALERTA: Posible escaneo de puertos: 10.77.0.2 -> 10.77.0.1";
  std::size_t alert_at = lines.size(), last_first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].message == scan_alert) alert_at = i;
    if (lines[i].thread == first) last_first = i;
  }
  ASSERT_LT(alert_at, lines.size());
  EXPECT_EQ(lines[alert_at].thread, first);
  for (std::size_t i = alert_at + 1; i < lines.size(); ++i) {
    if (lines[i].thread == first) {
      EXPECT_EQ(lines[i].level, LogLevel::Alert) << "stopped capture handed: " << lines[i].message;
    } else {
      EXPECT_GT(i, last_first) << "captures fed the model at once: " << lines[i].message;
    }
  }
  EXPECT_EQ(
      count_lines(lines, LogLevel::Alert, {"DEFENSA ACTIVA: 10.77.0.2 bloqueada automáticamente."}),
      1u);
  EXPECT_GE(lines.size(), before_release);
  EXPECT_TRUE(rig.reports->events().empty());
}

}  // namespace
}  // namespace kavrelo::test
