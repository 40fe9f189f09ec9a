/*
 * Connects a traffic model to a firewall manager and to a log sink that keeps every line. Frames
 * enter through feed or feed_all, and the sink appends what the model logs to lines_ under mutex_.
 * The line readers take the same mutex and return copies, so a test can look while another thread
 * feeds. Anomalies come from a graph snapshot instead, and blocks from the recording tool.
 */
#include "tests/traffic_graph/model_fixture.h"

#include <algorithm>
#include <thread>

namespace kavrelo::test {

ModelUnderTest::ModelUnderTest() {
  auto recorder = std::make_unique<RecordingFirewallTool>();
  // Taken before the move, which leaves recorder empty. The pointer owns nothing.
  recorder_ = recorder.get();
  firewall_ = std::make_unique<FirewallManager>(std::move(recorder));
  // Needs firewall_ to exist already, as the model is handed a reference to it. Members are
  // destroyed in reverse order, so the model goes first.
  model_ = std::make_unique<TrafficGraph>(
      [this](std::string_view message, LogLevel level) {
        std::lock_guard lock(mutex_);
        lines_.push_back({std::string(message), level});
      },
      *firewall_);
  // Never the addresses of the machine the tests run on.
  model_->set_local_address_source([] { return std::vector<std::uint32_t>{}; });
}

// recorder_ stays null with a supplied tool, so blocked() then returns an empty list.
ModelUnderTest::ModelUnderTest(std::unique_ptr<FirewallTool> tool,
                               std::vector<std::uint32_t> local_addresses)
    : firewall_(std::make_unique<FirewallManager>(std::move(tool))) {
  model_ = std::make_unique<TrafficGraph>(
      [this](std::string_view message, LogLevel level) {
        std::lock_guard lock(mutex_);
        lines_.push_back({std::string(message), level});
      },
      *firewall_);
  model_->set_local_address_source([local_addresses] { return local_addresses; });
}

void ModelUnderTest::feed(const Bytes& frame, LinkType link) {
  model_->process_packet(Frame{std::span<const std::uint8_t>(frame.data(), frame.size()), link});
}

// Both ways enter the frames in order. batch must not be zero, or the classified loop would never
// advance.
void ModelUnderTest::feed_all(const std::vector<Bytes>& frames, Feeding how, std::size_t batch,
                              LinkType link) {
  if (how == Feeding::PerPacket) {
    for (const Bytes& frame : frames) feed(frame, link);
    return;
  }
  std::vector<ClassifiedPacket> packets(frames.size());
  // Room for the longest line per frame. Lines are packed end to end, so a 40-byte first line puts
  // the second at offset 40, and a full-size span still fits for each later frame.
  std::vector<char> lines(frames.size() * TrafficGraph::kMaxLineBytes);
  std::thread classifier([&] {
    char* at = lines.data();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      packets[i] = TrafficGraph::classify(
          Frame{std::span<const std::uint8_t>(frames[i]), link},
          std::span<char, TrafficGraph::kMaxLineBytes>(at, TrafficGraph::kMaxLineBytes));
      at += packets[i].line.size();
    }
  });
  // Joining before the first batch means packets and lines need no lock.
  classifier.join();
  const std::span<const ClassifiedPacket> all(packets);
  for (std::size_t i = 0; i < all.size(); i += batch) {
    // The last batch may be short: 150 frames in batches of 64 enter as 64, 64 and 22.
    model_->process_classified(all.subspan(i, std::min(batch, all.size() - i)));
  }
}

std::vector<LoggedLine> ModelUnderTest::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<LoggedLine> ModelUnderTest::lines_from(std::size_t first) const {
  std::lock_guard lock(mutex_);
  // A start at or past the end gives an empty list, so a line_count() taken earlier works even if
  // nothing was logged since.
  if (first >= lines_.size()) return {};
  return {lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end()};
}

std::size_t ModelUnderTest::line_count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::vector<std::string> ModelUnderTest::alerts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (line.level == LogLevel::Alert) out.push_back(line.message);
  }
  return out;
}

std::set<std::string> ModelUnderTest::anomalous() const {
  const GraphSnapshot snapshot = model_->graph_snapshot();
  std::set<std::string> out;
  for (std::size_t i = 0; i < snapshot.nodes.size(); ++i) {
    // anomalous runs parallel to nodes, matched by index.
    if (snapshot.anomalous[i]) out.insert(snapshot.nodes[i]);
  }
  return out;
}

std::vector<std::string> ModelUnderTest::blocked() const {
  return recorder_ ? recorder_->blocked() : std::vector<std::string>{};
}

// Each edge counts once at both ends, so an edge from a node to itself adds two. An index outside
// nodes throws from at().
std::vector<std::uint32_t> degrees_from_edges(const GraphSnapshot& snapshot) {
  std::vector<std::uint32_t> degrees(snapshot.nodes.size(), 0);
  for (const auto& edge : snapshot.edges) {
    ++degrees.at(edge.src);
    ++degrees.at(edge.dst);
  }
  return degrees;
}

}  // namespace kavrelo::test
