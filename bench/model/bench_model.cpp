// bench_model: the traffic model alone on a capture file loaded once into memory.
//
//   bench_model FILE [--runs N] [--peer PROGRAM]
//
// Each run builds a fresh model, then feeds it every frame; the construction and the
// process_packet loop are timed apart, and the best of the runs is printed. With --peer,
// PROGRAM (another build of this program, e.g. of an older commit) is run as a child
// alternately with our own runs, so that both see the same moment of a busy machine; both
// figures are then the loop of one process each, and the ratio is printed.
// The sink only counts the lines; the firewall tool only records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "analysis/traffic_graph.h"
#include "bench/replay/capture_file.h"
#include "bench/replay/host.h"
#include "defence/firewall_manager.h"
#include "defence/recording_firewall_tool.h"

namespace kavrelo::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double construct = 0, loop = 0;  // seconds
  std::size_t lines = 0;
};

Run run_once(const CaptureFile& capture) {
  Run run;
  FirewallManager firewall(std::make_unique<RecordingFirewallTool>());
  std::size_t lines = 0;
  const auto before = Clock::now();
  TrafficGraph model([&lines](std::string_view, LogLevel) { ++lines; }, firewall);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < capture.frames.size(); ++i) model.process_packet(capture.frame(i));
  const auto end = Clock::now();
  run.construct = std::chrono::duration<double>(start - before).count();
  run.loop = std::chrono::duration<double>(end - start).count();
  run.lines = lines;
  return run;
}

// One run of the peer program; its loop seconds, or a negative value when it failed.
double peer_loop_seconds(const std::string& program, const std::string& path) {
  const std::string command = "'" + program + "' '" + path + "' --raw";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double construct = -1, loop = -1;
  const int read = std::fscanf(pipe, "%lf %lf", &construct, &loop);
  const int status = pclose(pipe);
  return read == 2 && status == 0 ? loop : -1;
}

int usage() {
  std::fprintf(stderr, "usage: bench_model FILE [--runs N] [--peer PROGRAM]\n");
  return 2;
}

}  // namespace
}  // namespace kavrelo::bench

int main(int argc, char** argv) {
  using namespace kavrelo::bench;
  if (argc < 2) return usage();
  const std::string path = argv[1];
  int runs = 5;
  bool raw = false;  // one timed run, "construct loop" seconds: how a --peer child answers
  std::string peer;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--peer") == 0 && i + 1 < argc) {
      peer = argv[++i];
    } else if (std::strcmp(argv[i], "--raw") == 0) {
      raw = true;
    } else {
      return usage();
    }
  }
  CaptureFile capture;
  std::string error;
  if (!read_capture_file(path, capture, error)) {
    std::fprintf(stderr, "bench_model: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  keep_freed_memory();
  // A first run warms the allocator, as a model rebuilt in a long-running process would find
  // it; a --peer child does the same before its one timed run.
  run_once(capture);
  if (raw) {
    const Run run = run_once(capture);
    std::printf("%.6f %.6f\n", run.construct, run.loop);
    return 0;
  }
  Run best;
  double best_peer = -1;
  for (int i = 0; i < runs; ++i) {
    if (!peer.empty()) {
      const double s = peer_loop_seconds(peer, path);
      if (s < 0) {
        std::fprintf(stderr, "bench_model: the peer %s failed\n", peer.c_str());
        return 1;
      }
      if (best_peer < 0 || s < best_peer) best_peer = s;
    }
    const Run r = run_once(capture);
    if (i == 0 || r.loop < best.loop) best.loop = r.loop, best.lines = r.lines;
    if (i == 0 || r.construct < best.construct) best.construct = r.construct;
  }
  const double frames = static_cast<double>(capture.frames.size());
  std::printf("capture: %s, %zu frames\n", path.c_str(), capture.frames.size());
  std::printf("model construction: %.3f ms (best of %d)\n", best.construct * 1e3, runs);
  std::printf("process_packet: %.0f packets/s (%.3f s, best of %d, one thread); %zu lines\n",
              frames / best.loop, best.loop, runs, best.lines);
  if (!peer.empty()) {
    std::printf("peer %s process_packet: %.0f packets/s (%.3f s, best of %d, in alternation)\n",
                peer.c_str(), frames / best_peer, best_peer, runs);
    std::printf("ratio ours/peer (packets/s): %.3f\n", best_peer / best.loop);
  }
  return 0;
}
