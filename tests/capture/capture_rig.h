#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/traffic_graph.h"
#include "capture/packet_capture.h"
#include "defence/firewall_manager.h"
#include "tests/capture/log_sink.h"
#include "tests/support/netns.h"

namespace kavrelo::test {

// What the capture reported through its callbacks, in order: "error:{text}" and "ended";
// apart, its drop reports and its totals.
class CaptureReports : public std::enable_shared_from_this<CaptureReports> {
 public:
  struct Drops {
    std::uint64_t fresh, total;
    std::chrono::steady_clock::time_point at;
  };
  CaptureCallbacks callbacks();
  std::vector<std::string> events() const;
  std::vector<Drops> drops() const;
  // The totals once on_finished has run.
  std::optional<CaptureStats> totals() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Drops> drops_;
  std::optional<CaptureStats> totals_;
};

// A namespace pair with the real traffic model and the capture controller, the capture
// running in a() on "kva"; traffic comes from b().
class CaptureRig {
 public:
  explicit CaptureRig(std::unique_ptr<FirewallTool> tool);
  CaptureRig();
  ~CaptureRig();

  // Starts a capture from a thread in a(), so that the capture thread is born there, and
  // waits until it captures (or has ended). False when it did not get to capture.
  bool start_in_a(const std::string& bpf_filter);

  // Runs argv in b() and expects exit status 0.
  void from_b(const std::vector<std::string>& argv);

  NetnsPair net;
  LogSink sink;
  std::shared_ptr<CaptureReports> reports = std::make_shared<CaptureReports>();
  FirewallManager firewall;
  TrafficGraph model;
  PacketCapture capture;
};

// The weight of the edge src -> dst in the model, 0 when there is none.
std::uint64_t edge_weight(const GraphSnapshot& graph, const std::string& src,
                          const std::string& dst);

}  // namespace kavrelo::test
