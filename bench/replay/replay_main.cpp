// kavrelo_replay: feeds every frame of a capture file through the traffic model.
//
//   kavrelo_replay FILE            whole process against whole process: this program with
//                                  --print against tcpdump -n -r printing the same file, and
//                                  against tcpdump -r FILE -w /dev/null, the speed of reading
//                                  it; then process_packet alone on the file held in memory,
//                                  and the model's memory per address pair
//   kavrelo_replay FILE --print    every reported line as "level<TAB>message", in order; the
//                                  file is streamed (its size does not change the memory):
//                                  one thread reads it, workers classify the frames (the
//                                  dissection and the line), and the model takes them in order
//   ... --workers N                classifying threads (default: from the usable cores)
//
// The firewall tool only records: the host's firewall is never touched, and every block
// succeeds so that the block lines appear.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "analysis/traffic_graph.h"
#include "bench/replay/capture_file.h"
#include "bench/replay/classified_stream.h"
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

// Standard output through one large buffer, written with write(2) when full.
class OutputBuffer {
 public:
  OutputBuffer() : data_(kSize) {}
  ~OutputBuffer() { flush(); }
  void line(std::string_view level, std::string_view message) {
    if (used_ + level.size() + message.size() + 2 > data_.size()) {
      flush();
      if (level.size() + message.size() + 2 > data_.size()) data_.resize(level.size() + message.size() + 2);
    }
    char* out = data_.data() + used_;
    std::memcpy(out, level.data(), level.size());
    out += level.size();
    *out++ = '\t';
    std::memcpy(out, message.data(), message.size());
    out += message.size();
    *out++ = '\n';
    used_ = static_cast<std::size_t>(out - data_.data());
  }
  bool flush() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(1, data_.data() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kSize = 4 << 20;
  std::vector<char> data_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// Beside the reading thread and this one (the model's), what the machine has left, up to the
// point where the reader and the model are the slower stages.
unsigned default_workers() {
  const unsigned cores = usable_cores();
  return cores >= 4 ? std::min(cores - 2, 3u) : 1u;
}

// Streams the file through the model, each line straight into the output buffer.
int print_lines(const std::string& path, unsigned workers) {
  ClassifiedStream stream(workers);
  std::string error;
  if (!stream.open(path, error)) {
    std::fprintf(stderr, "kavrelo_replay: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  OutputBuffer out;
  FirewallManager firewall(std::make_unique<RecordingFirewallTool>());
  TrafficGraph model(
      [&out](std::string_view message, LogLevel level) { out.line(level_text(level), message); },
      firewall);
  for (auto packets = stream.next(); !packets.empty(); packets = stream.next()) {
    model.process_classified(packets);
  }
  if (!stream.error().empty()) {
    std::fprintf(stderr, "kavrelo_replay: %s: %s\n", path.c_str(), stream.error().c_str());
    return 1;
  }
  return out.flush() ? 0 : 1;
}

struct Timed {
  double seconds = -1;
  std::size_t max_rss = 0;
  double cpu_seconds = 0;
};

int benchmark(const std::string& path, int runs) {
  std::size_t frame_count = 0, captured = 0;
  std::string error;
  if (!count_capture_file(path, frame_count, captured, error)) {
    std::fprintf(stderr, "kavrelo_replay: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  const double frames = static_cast<double>(frame_count);
  std::printf("capture: %s, %zu frames, %.1f MB captured\n", path.c_str(), frame_count,
              static_cast<double>(captured) / 1e6);

  // The headline: whole processes, each reading the file itself and writing its text (or, for
  // the read limit, the frames) to /dev/null. Runs interleaved, best of each.
  struct Peer {
    const char* name;
    std::vector<std::string> argv;
    const char* tz;
    Timed best;
  };
  Peer peers[] = {
      {"kavrelo_replay FILE --print > /dev/null", {own_executable(), path, "--print"}, nullptr, {}},
      {"TZ=UTC tcpdump -n -r FILE > /dev/null", {"tcpdump", "-n", "-r", path}, "UTC", {}},
      {"tcpdump -r FILE -w /dev/null (read limit)", {"tcpdump", "-r", path, "-w", "/dev/null"},
       nullptr, {}},
  };
  for (int i = 0; i < runs; ++i) {
    for (Peer& peer : peers) {
      std::size_t rss = 0;
      double cpu = 0;
      const double s = time_child(peer.argv, peer.tz, &rss, &cpu);
      if (s >= 0 && (peer.best.seconds < 0 || s < peer.best.seconds)) peer.best = {s, rss, cpu};
    }
  }
  std::printf("whole process, best of %d:\n", runs);
  for (const Peer& peer : peers) {
    if (peer.best.seconds < 0) {
      std::printf("  %s: could not run\n", peer.name);
      continue;
    }
    std::printf("  %s: %.3f s, %.0f packets/s, processor %.3f s, peak resident %.1f MB\n",
                peer.name, peer.best.seconds, frames / peer.best.seconds, peer.best.cpu_seconds,
                static_cast<double>(peer.best.max_rss) / 1e6);
  }
  const double ours = peers[0].best.seconds, text = peers[1].best.seconds,
               read_limit = peers[2].best.seconds;
  if (ours > 0 && text > 0 && read_limit > 0) {
    std::printf(
        "headline: kavrelo %.2fx tcpdump -n (target >= 10), %.2fx the read limit (target >= "
        "0.6)\n",
        text / ours, read_limit / ours);
  }

  // Only now the file in memory, for the figures of the model alone: a child's peak resident
  // size would include this process's, from before its exec.
  CaptureFile capture;
  if (!read_capture_file(path, capture, error)) {
    std::fprintf(stderr, "kavrelo_replay: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  keep_freed_memory();
  // The model's own memory: a run whose sink drops the lines, so that only the model grows.
  const std::size_t heap_before = heap_in_use(), rss_before = resident_bytes();
  {
    FirewallManager firewall(std::make_unique<RecordingFirewallTool>());
    std::size_t lines = 0;
    TrafficGraph model([&lines](std::string_view, LogLevel) { ++lines; }, firewall);
    for (std::size_t i = 0; i < capture.frames.size(); ++i) model.process_packet(capture.frame(i));
    const std::size_t heap_after = heap_in_use(), rss_after = resident_bytes();
    const GraphSnapshot graph = model.graph_snapshot();
    const std::size_t pairs = graph.edges.size();
    const double heap = static_cast<double>(heap_after - heap_before);
    const double rss = static_cast<double>(rss_after > rss_before ? rss_after - rss_before : 0);
    std::printf(
        "model memory: %zu addresses, %zu address pairs; heap +%.2f MB (%.0f bytes per "
        "pair), resident +%.2f MB (%.0f bytes per pair)\n",
        graph.nodes.size(), pairs, heap / 1e6, pairs ? heap / static_cast<double>(pairs) : 0.0,
        rss / 1e6, pairs ? rss / static_cast<double>(pairs) : 0.0);
  }
  // The second line: process_packet alone, the file already in memory, lines kept in an
  // arena warm from the run before (one thread).
  KeptLines kept;
  ReplayResult best;
  for (int i = 0; i < runs; ++i) {
    const ReplayResult r = replay_keeping_lines(capture, kept);
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  std::printf(
      "in-loop, process_packet on the file in memory: %.0f packets/s (%.3f s, best of %d, one "
      "thread); %zu lines, %zu alerts, %zu blocks\n",
      frames / best.seconds, best.seconds, runs, best.lines, best.alerts, best.blocks);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: kavrelo_replay FILE [--print [--workers N]] [--runs N]\n");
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
  unsigned workers = default_workers();
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print") == 0) {
      print = true;
    } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      workers = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      return usage();
    }
  }
  return print ? print_lines(path, workers) : benchmark(path, runs);
}
