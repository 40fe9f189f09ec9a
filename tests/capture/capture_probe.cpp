// Runs one capture in the namespace and with the rights it was started with, and prints what
// came of it, one "key=value" line each: interface, error, ended_by_itself, lines.
// Usage: kavrelo_capture_probe FILTER MILLISECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "analysis/traffic_graph.h"
#include "capture/default_interface.h"
#include "capture/packet_capture.h"
#include "defence/firewall_manager.h"
#include "defence/recording_firewall_tool.h"
#include "tests/capture/log_sink.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILTER MILLISECONDS\n", argv[0]);
    return 2;
  }
  using namespace kavrelo;
  test::LogSink sink;
  FirewallManager firewall(std::make_unique<RecordingFirewallTool>());
  TrafficGraph model(sink.callback(), firewall);
  PacketCapture capture(model);

  struct Reports {
    std::mutex mutex;
    std::string error;
    bool ended_by_itself = false;
  };
  auto reports = std::make_shared<Reports>();
  capture.start(argv[1], {[reports](const std::string& e) {
                            std::lock_guard lock(reports->mutex);
                            reports->error = e;
                          },
                          [reports] {
                            std::lock_guard lock(reports->mutex);
                            reports->ended_by_itself = true;
                          }});
  const auto period = std::chrono::milliseconds(std::atoi(argv[2]));
  if (capture.wait_for_end(period)) {
    // Ended by itself.
  } else {
    capture.request_stop();
    capture.wait_for_end(std::chrono::seconds(2));
  }
  std::lock_guard lock(reports->mutex);
  std::printf("interface=%s\n", default_capture_interface().name.c_str());
  std::printf("error=%s\n", reports->error.c_str());
  std::printf("ended_by_itself=%d\n", reports->ended_by_itself ? 1 : 0);
  std::printf("lines=%zu\n", sink.lines().size());
  return 0;
}
