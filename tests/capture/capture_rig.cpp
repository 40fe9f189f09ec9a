/*
 * Runs a packet capture in one network namespace while commands in a second one produce traffic,
 * and keeps what the capture reports. The callbacks write into CaptureReports under its mutex, and
 * the test reads copies back. start_in_a comes first, then from_b.
 */
#include "tests/capture/capture_rig.h"

#include <gtest/gtest.h>

#include <thread>

#include "defence/recording_firewall_tool.h"

namespace kavrelo::test {

// The object must already be owned by a shared_ptr, or shared_from_this throws. Errors and the end
// share one list, so their order can be checked, such as "error:x" before "ended".
CaptureCallbacks CaptureReports::callbacks() {
  // The capture thread may outlive a failed test: it holds the reports, not the rig.
  auto self = shared_from_this();
  return {[self](const std::string& text) {
            std::lock_guard lock(self->mutex_);
            self->events_.push_back("error:" + text);
          },
          [self] {
            std::lock_guard lock(self->mutex_);
            self->events_.push_back("ended");
          },
          [self](std::uint64_t fresh, std::uint64_t total) {
            std::lock_guard lock(self->mutex_);
            self->drops_.push_back({fresh, total, std::chrono::steady_clock::now()});
          },
          [self](const CaptureStats& totals) {
            std::lock_guard lock(self->mutex_);
            // Each report replaces the last, so totals() stays empty until the first one.
            self->totals_ = totals;
          }};
}

std::vector<std::string> CaptureReports::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<CaptureReports::Drops> CaptureReports::drops() const {
  std::lock_guard lock(mutex_);
  return drops_;
}

std::optional<CaptureStats> CaptureReports::totals() const {
  std::lock_guard lock(mutex_);
  return totals_;
}

// Members are built in the order the class declares them, so sink and firewall must stay ahead of
// model, and model ahead of capture.
CaptureRig::CaptureRig(std::unique_ptr<FirewallTool> tool)
    : firewall(std::move(tool)), model(sink.callback(), firewall), capture(model) {}

CaptureRig::CaptureRig() : CaptureRig(std::make_unique<RecordingFirewallTool>()) {}

CaptureRig::~CaptureRig() {
  // Stops the capture while the other members still exist, waiting at most three seconds.
  capture.request_stop();
  capture.wait_for_end(std::chrono::seconds(3));
}

bool CaptureRig::start_in_a(const std::string& bpf_filter) {
  {
    // The scope ends this object's life before the polling below starts.
    ThreadInNetns inside(net.a());
    if (!inside.ok()) return false;
    capture.start(bpf_filter, reports->callbacks());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto state = capture.stats().state;
    if (state == CaptureStats::State::Capturing) return true;
    // An early end fails at once rather than using up the three seconds.
    if (state == CaptureStats::State::Ended) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A failing command marks the test as failed but does not stop it.
void CaptureRig::from_b(const std::vector<std::string>& argv) {
  const CommandResult result = net.exec(net.b(), argv, 10000);
  EXPECT_EQ(result.exit_status, 0) << argv[0] << ": " << result.output;
}

// Direction counts, and 0 also stands for a missing edge.
std::uint64_t edge_weight(const GraphSnapshot& graph, const std::string& src,
                          const std::string& dst) {
  for (const auto& edge : graph.edges) {
    if (graph.nodes[edge.src] == src && graph.nodes[edge.dst] == dst) return edge.weight;
  }
  return 0;
}

}  // namespace kavrelo::test
