// kavrelo_replay: feeds every frame of a capture file through the traffic model.
//
//   kavrelo_replay FILE            packets per second of the model against tcpdump reading
//                                  the same file, and the model's memory per address pair
//   kavrelo_replay FILE --print    every reported line as "level<TAB>message", in order
//
// The firewall tool only records: the host's firewall is never touched, and every block
// succeeds so that the block lines appear.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/traffic_graph.h"
#include "bench/replay/capture_file.h"
#include "bench/replay/host.h"
#include "defence/firewall_manager.h"
#include "defence/recording_firewall_tool.h"

namespace kavrelo::bench {
namespace {

// Every reported line, kept in one text arena as an event log keeps them: no allocation per line.
struct KeptLines {
  struct Line {
    std::size_t offset;
    std::uint32_t length;
    LogLevel level;
  };
  void clear() {
    text.clear();
    lines.clear();
  }
  void add(std::string_view message, LogLevel level) {
    lines.push_back({text.size(), static_cast<std::uint32_t>(message.size()), level});
    text.append(message);
  }
  std::string_view message(const Line& line) const { return {text.data() + line.offset, line.length}; }
  std::string text;
  std::vector<Line> lines;
};

struct ReplayResult {
  double seconds = 0;
  std::size_t lines = 0, alerts = 0, blocks = 0;
};

// One replay with a fresh model whose sink keeps every line in lines (emptied first, its
// storage kept from run to run); only the loop is timed.
ReplayResult replay_keeping_lines(const CaptureFile& capture, KeptLines& kept) {
  kept.clear();
  kept.lines.reserve(capture.frames.size() + capture.frames.size() / 8);
  kept.text.reserve(capture.frames.size() * 64);
  auto tool = std::make_unique<RecordingFirewallTool>();
  RecordingFirewallTool& recorder = *tool;
  FirewallManager firewall(std::move(tool));
  TrafficGraph model([&kept](std::string_view message, LogLevel level) { kept.add(message, level); },
                     firewall);
  const std::size_t n = capture.frames.size();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) model.process_packet(capture.frame(i));
  ReplayResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.lines = kept.lines.size();
  result.alerts = static_cast<std::size_t>(
      std::count_if(kept.lines.begin(), kept.lines.end(),
                    [](const KeptLines::Line& l) { return l.level == LogLevel::Alert; }));
  result.blocks = recorder.blocked().size();
  return result;
}

int print_lines(const CaptureFile& capture) {
  KeptLines kept;
  replay_keeping_lines(capture, kept);
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  for (const KeptLines::Line& line : kept.lines) {
    const std::string_view text = level_text(line.level);
    const std::string_view message = kept.message(line);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\t', stdout);
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

double best_of(int runs, const std::vector<std::string>& argv, const char* tz) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    const double s = time_child(argv, tz);
    if (s < 0) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

int benchmark(const std::string& path, const CaptureFile& capture, int runs) {
  const double frames = static_cast<double>(capture.frames.size());
  std::printf("capture: %s, %zu frames, %.1f MB captured, link type %d\n", path.c_str(),
              capture.frames.size(), static_cast<double>(capture.bytes.size()) / 1e6, capture.dlt);

  keep_freed_memory();
  // First, in a fresh process, the model's own memory: a run whose sink drops the lines, so
  // that only the model grows.
  const std::size_t heap_before = heap_in_use(), rss_before = resident_bytes();
  std::size_t pairs = 0, nodes = 0, lines = 0;
  {
    FirewallManager firewall(std::make_unique<RecordingFirewallTool>());
    TrafficGraph model([&lines](std::string_view, LogLevel) { ++lines; }, firewall);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < capture.frames.size(); ++i) model.process_packet(capture.frame(i));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t heap_after = heap_in_use(), rss_after = resident_bytes();
    const GraphSnapshot graph = model.graph_snapshot();
    pairs = graph.edges.size();
    nodes = graph.nodes.size();
    const double heap = static_cast<double>(heap_after - heap_before);
    const double rss = static_cast<double>(rss_after > rss_before ? rss_after - rss_before : 0);
    std::printf(
        "model memory: %zu addresses, %zu address pairs; heap +%.2f MB (%.0f bytes per "
        "pair), resident +%.2f MB (%.0f bytes per pair)\n",
        nodes, pairs, heap / 1e6, pairs ? heap / static_cast<double>(pairs) : 0.0, rss / 1e6,
        pairs ? rss / static_cast<double>(pairs) : 0.0);
    std::printf("model alone (sink drops the lines): %.0f packets/s (%.3f s, first run)\n",
                frames / seconds, seconds);
  }
  // The timed runs: one thread, the capture already in memory, the sink's memory warm from
  // the run before, as in a long-running process whose log lines are drained and freed.
  KeptLines kept;
  ReplayResult best;
  for (int i = 0; i < runs; ++i) {
    const ReplayResult r = replay_keeping_lines(capture, kept);
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  const double ours = frames / best.seconds;
  std::printf(
      "kavrelo process_packet: %.0f packets/s (%.3f s, best of %d, one thread); %zu "
      "lines, %zu alerts, %zu blocks\n",
      ours, best.seconds, runs, best.lines, best.alerts, best.blocks);

  struct Peer {
    const char* name;
    std::vector<std::string> argv;
    const char* tz;
  };
  const Peer peers[] = {
      {"tcpdump -n -r FILE > /dev/null, TZ=UTC", {"tcpdump", "-n", "-r", path}, "UTC"},
      {"tcpdump -n -r FILE > /dev/null, local time zone", {"tcpdump", "-n", "-r", path}, nullptr},
      {"tcpdump -r FILE -w /dev/null (file reading)",
       {"tcpdump", "-r", path, "-w", "/dev/null"},
       nullptr},
  };
  for (const Peer& peer : peers) {
    const double seconds = best_of(runs, peer.argv, peer.tz);
    if (seconds < 0) {
      std::printf("%s: could not run\n", peer.name);
      continue;
    }
    const double theirs = frames / seconds;
    std::printf("%s: %.0f packets/s (%.3f s); ratio ours/tcpdump %.2f\n", peer.name, theirs,
                seconds, ours / theirs);
  }

  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: kavrelo_replay FILE [--print] [--runs N]\n");
  return 2;
}

}  // namespace
}  // namespace kavrelo::bench

int main(int argc, char** argv) {
  using namespace kavrelo::bench;
  if (argc < 2) return usage();
  const std::string path = argv[1];
  bool print = false;
  int runs = 3;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print") == 0) {
      print = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      return usage();
    }
  }
  CaptureFile capture;
  std::string error;
  if (!read_capture_file(path, capture, error)) {
    std::fprintf(stderr, "kavrelo_replay: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  return print ? print_lines(capture) : benchmark(path, capture, runs);
}
