#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

// A capture in a whose thread a port scan from b holds inside the firewall tool. The tool is
// released however the test ends, before the rig goes, so that the capture's thread can finish.
class HeldCapture {
 public:
  HeldCapture() : HeldCapture(std::make_unique<LatchTool>()) {}
  ~HeldCapture() { latch.release(); }

  ::testing::AssertionResult hold() {
    if (!rig.start_in_a("")) return ::testing::AssertionFailure() << "the capture did not start";
    rig.net.spawn(rig.net.b(),
                  {"nmap", "-sS", "-Pn", "-n", "-p", "1-200", "-T5", NetnsPair::kAddrA});
    if (!latch.wait_entered(10s)) return ::testing::AssertionFailure() << "no port scan detected";
    return ::testing::AssertionSuccess();
  }

  LatchTool& latch;
  CaptureRig rig;

 private:
  explicit HeldCapture(std::unique_ptr<LatchTool> tool) : latch(*tool), rig(std::move(tool)) {}
};

TEST(CaptureRestart, StoppedCaptureNeverFeedsTheModelAgain) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("nmap");
  KAVRELO_REQUIRE_TOOL("ping");
  HeldCapture held;
  CaptureRig& rig = held.rig;
  LatchTool& latch = held.latch;
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();

  ASSERT_TRUE(held.hold());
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

// The capture thread is held in the firewall tool while a flood fills the kernel's buffer:
// the frames lost meanwhile are reported once the thread reads again, at most once a second,
// and in the totals at the end.
TEST(CaptureDrops, FramesLostWhileTheFirewallWaitsAreReported) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("nmap");
  HeldCapture held;
  CaptureRig& rig = held.rig;
  LatchTool& latch = held.latch;
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();

  ASSERT_TRUE(held.hold());
  // About 90 MB while nobody reads: far more than the capture's 32 MB buffer.
  std::size_t sent = 0;
  {
    ThreadInNetns in_b(rig.net.b());
    ASSERT_TRUE(in_b.ok());
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, NetnsPair::kAddrA, &to.sin_addr);
    const std::vector<char> payload(1400, 'x');
    for (int i = 0; i < 60000; ++i) {
      if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) > 0) {
        ++sent;
      }
    }
    close(fd);
  }
  ASSERT_GT(sent, 40000u);
  latch.release();

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (rig.reports->drops().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(rig.reports->drops().empty()) << "the lost frames were never reported";
  rig.capture.request_stop();
  ASSERT_TRUE(rig.capture.wait_for_end(10s));

  const auto drops = rig.reports->drops();
  std::uint64_t reported = 0;
  for (std::size_t i = 0; i < drops.size(); ++i) {
    reported += drops[i].fresh;
    EXPECT_EQ(drops[i].total, reported);
    // At most one report a second (the interval is kept on the capture thread; the slack here
    // is for a loaded machine delaying one hand-over).
    if (i > 0) {
      EXPECT_GE(drops[i].at - drops[i - 1].at, 500ms);
    }
  }
  EXPECT_GT(reported, 1000u);
  const auto totals = rig.reports->totals();
  ASSERT_TRUE(totals.has_value());
  EXPECT_GE(totals->packets_dropped + totals->interface_dropped, reported);
}

// The stop marker handed to request_stop is the capture's last line: after the block report
// of the packet the capture was in when stopped, and at once when the capture has ended.
TEST(CaptureStop, StopReportComesAfterTheCapturesLastLine) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("nmap");
  HeldCapture held;
  CaptureRig& rig = held.rig;
  LatchTool& latch = held.latch;
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();
  const LogCallback log = rig.sink.callback();

  ASSERT_TRUE(held.hold());
  rig.capture.request_stop([&log] { log("MARKER", LogLevel::Info); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count_lines(rig.sink.lines(), LogLevel::Info, {"MARKER"}), 0u)
      << "the marker came while the capture was still inside the firewall tool";
  latch.release();
  ASSERT_TRUE(rig.capture.wait_for_end(10s));
  const auto lines = rig.sink.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "MARKER");
  EXPECT_EQ(count_lines(lines, LogLevel::Info, {"MARKER"}), 1u);
  EXPECT_EQ(
      count_lines(lines, LogLevel::Alert, {"DEFENSA ACTIVA: 10.77.0.2 bloqueada automáticamente."}),
      1u);

  // Ended already: the report runs right away, on the calling thread.
  std::thread::id ran_on;
  rig.capture.request_stop([&ran_on] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// A new start while the stopped capture is still inside the firewall tool: its marker is
// flushed at once, before anything of the new capture, and runs only that once.
TEST(CaptureStop, NewStartFlushesThePendingStopReport) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("nmap");
  HeldCapture held;
  CaptureRig& rig = held.rig;
  LatchTool& latch = held.latch;
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();

  ASSERT_TRUE(held.hold());
  auto runs = std::make_shared<std::atomic<int>>(0);
  rig.capture.request_stop([runs] { ++*runs; });
  EXPECT_EQ(runs->load(), 0);
  rig.capture.flush_stop_report();
  EXPECT_EQ(runs->load(), 1);
  ASSERT_TRUE(rig.start_in_a(""));
  latch.release();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(runs->load(), 1);
}

}  // namespace
}  // namespace kavrelo::test
