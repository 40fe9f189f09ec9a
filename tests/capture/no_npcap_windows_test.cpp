// Run with wpcap.dll out of reach (under Wine: WINEDLLOVERRIDES=wpcap=d): the binary starts all
// the same, since wpcap.dll is delay-loaded, and a capture fails with the reason instead of
// taking the process down at its first libpcap call.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "analysis/traffic_graph.h"
#include "capture/packet_capture.h"
#include "capture/pcap_library.h"
#include "defence/firewall_manager.h"
#include "defence/recording_firewall_tool.h"

namespace kavrelo {
namespace {

TEST(NoNpcapTest, LoadingFailsWithTheReasonEachTime) {
  const std::string error = load_pcap_library();
  EXPECT_EQ(error.rfind("Npcap no está instalado (no se puede cargar wpcap.dll: ", 0), 0u)
      << error;
  EXPECT_EQ(load_pcap_library(), error) << "tried again, failing the same way";
}

TEST(NoNpcapTest, ACaptureEndsByItselfWithTheReason) {
  const std::string expected = load_pcap_library();
  ASSERT_NE(expected, "");

  FirewallManager firewall(std::make_unique<RecordingFirewallTool>());
  TrafficGraph model([](std::string_view, LogLevel) {}, firewall);
  PacketCapture capture(model);
  std::mutex mutex;
  std::condition_variable cv;
  std::string error;
  bool ended = false;
  capture.start("", {.on_error =
                         [&](const std::string& e) {
                           std::lock_guard lock(mutex);
                           error = e;
                         },
                     .on_ended_by_itself =
                         [&] {
                           std::lock_guard lock(mutex);
                           ended = true;
                           cv.notify_all();
                         }});
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; }));
  EXPECT_EQ(error, expected);
}

}  // namespace
}  // namespace kavrelo
