// Live capture end to end: tcpreplay sends a capture file from one namespace over a veth pair
// while Kavrelo captures on the other end and feeds the real traffic model and event log
// (with its SQLite store in a scratch folder). Runs: as fast as several tcpreplay senders at
// once can send (one tops out near 300,000 packets per second, below Kavrelo's limit), then
// tcpdump -n in Kavrelo's place under the same senders, with the same kernel buffer, as the
// peer; last one sender at 150,000 packets per second, where no frame may be dropped.
//
//   bench_capture [--frames N] [--pcap FILE] [--senders S]   (as root; S defaults to 6)
//
// Prints, per run: frames sent (tcpreplay), frames handed to process_packet, libpcap's counts,
// lines handed to the event log, lines it inserted, and packets per second end to end with
// the senders' summed rate beside it.
#include <pcap/pcap.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/traffic_graph.h"
#include "capture/packet_capture.h"
#include "capture/pcap_handle.h"
#include "defence/firewall_manager.h"
#include "defence/recording_firewall_tool.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/support/netns.h"

namespace {

using namespace kavrelo;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDefaultFrames = 1000000;
constexpr std::uint64_t kTargetPps = 150000;
constexpr unsigned kDefaultSenders = 6;

std::size_t count_frames(const std::string& path) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle file(pcap_open_offline(path.c_str(), errbuf));
  if (!file) return 0;
  std::size_t frames = 0;
  pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  while (pcap_next_ex(file.get(), &header, &bytes) == 1) ++frames;
  return frames;
}

// The line of tcpreplay's report that starts with label ("Actual:", "Rated:"), trimmed.
std::string report_line(const std::string& output, const std::string& label) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find(label);
    if (at != std::string::npos) return line.substr(at);
  }
  return {};
}

// The number just before " pps" in tcpreplay's "Rated:" line.
double rated_pps(const std::string& rated) {
  const auto end = rated.rfind(" pps");
  if (end == std::string::npos) return 0;
  auto start = rated.rfind(' ', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return std::atof(rated.substr(start, end - start).c_str());
}

std::uint64_t sent_packets(const std::string& actual) {
  // "Actual: 1000000 packets (...) sent in 6.66 seconds"
  return std::strtoull(actual.c_str() + std::string("Actual:").size(), nullptr, 10);
}

// The event log's GUI side: one thread that drains whenever a drain is requested.
class Drainer {
 public:
  explicit Drainer(EventLog*& log) : log_(log) {}
  void request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    wake_.notify_one();
  }
  void run() {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        wake_.wait(lock, [&] { return requested_ || finishing_; });
        const bool finishing = finishing_;
        requested_ = false;
        lock.unlock();
        while (log_->drain()) {
        }
        lock.lock();
        if (finishing && !requested_) return;
      }
    });
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
      wake_.notify_one();
    }
    thread_.join();
  }

 private:
  EventLog*& log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false, finishing_ = false;
  std::thread thread_;
};

// What the senders reported, summed.
struct Sent {
  std::uint64_t packets = 0;
  double pps = 0;
  bool ok = true;
  std::string reports;  // each sender's Actual and Rated lines, and any failure
};

// `senders` tcpreplay processes at once in b, each sending the whole file.
Sent send_from_b(const test::NetnsPair& net, const std::string& file,
                 const std::vector<std::string>& rate, unsigned senders) {
  std::vector<test::CommandResult> results(senders);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < senders; ++i) {
    threads.emplace_back([&, i] {
      std::vector<std::string> argv = {"tcpreplay"};
      argv.insert(argv.end(), rate.begin(), rate.end());
      argv.insert(argv.end(), {"-i", test::NetnsPair::kIfB, file});
      results[i] = net.exec(net.b(), argv, 600000);
    });
  }
  for (auto& t : threads) t.join();
  Sent sent;
  for (const auto& r : results) {
    const std::string actual = report_line(r.output, "Actual:");
    const std::string rated = report_line(r.output, "Rated:");
    sent.packets += actual.empty() ? 0 : sent_packets(actual);
    sent.pps += rated_pps(rated);
    sent.reports += "  tcpreplay          " + actual + "\n  tcpreplay          " + rated + "\n";
    const std::string failed = report_line(r.output, "Failed packets:");
    if (!failed.empty()) sent.reports += "  tcpreplay          " + failed + "\n";
    if (r.exit_status != 0) {
      sent.ok = false;
      sent.reports += "tcpreplay failed:\n" + r.output + "\n";
    }
  }
  return sent;
}

// The peer: tcpdump -n printing every packet (to /dev/null) in a, with Kavrelo's kernel buffer
// size, under the same senders; its own counts from its report at the end.
void peer_tcpdump(test::NetnsPair& net, const std::filesystem::path& scratch,
                  const std::string& file, const std::vector<std::string>& rate,
                  unsigned senders) {
  const std::string report = (scratch / "tcpdump.txt").string();
  const std::string command = "exec tcpdump -n -B 32768 -i " + std::string(test::NetnsPair::kIfA) +
                              " > /dev/null 2> " + report;
  const int pid = net.spawn(net.a(), {"sh", "-c", command});
  if (pid <= 0) {
    std::printf("== peer: tcpdump could not start\n");
    return;
  }
  // Started once it says it listens.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("listening") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const Sent sent = send_from_b(net, file, rate, senders);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // what it still has to print
  net.stop_background(pid);
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("== peer: tcpdump -n -B 32768 -i %s > /dev/null, %u senders (tcpreplay", test::NetnsPair::kIfA,
              senders);
  for (const auto& a : rate) std::printf(" %s", a.c_str());
  std::printf(")\n  frames sent        %llu at %.0f pps summed\n",
              static_cast<unsigned long long>(sent.packets), sent.pps);
  for (const char* what : {"packets captured", "packets received by filter",
                           "packets dropped by kernel"}) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(what) != std::string::npos) std::printf("  tcpdump            %s\n", line.c_str());
    }
  }
}

bool run_once(const test::NetnsPair& net, DatabaseManager& store, const std::string& file,
              std::size_t file_frames, const std::vector<std::string>& rate, unsigned senders,
              const char* title) {
  EventLog* log_ptr = nullptr;
  Drainer drainer(log_ptr);
  EventLog log(store, [&drainer] { drainer.request(); });
  log_ptr = &log;
  drainer.run();

  std::atomic<std::uint64_t> lines_handed{0};
  std::atomic<std::int64_t> first_line_ns{0}, last_line_ns{0};
  FirewallManager firewall(std::make_unique<RecordingFirewallTool>());
  TrafficGraph model(
      [&](std::string_view message, LogLevel level) {
        lines_handed.fetch_add(1, std::memory_order_relaxed);
        const std::int64_t now = Clock::now().time_since_epoch().count();
        std::int64_t none = 0;
        first_line_ns.compare_exchange_strong(none, now, std::memory_order_relaxed);
        last_line_ns.store(now, std::memory_order_relaxed);
        log.log_alert(message, level);
      },
      firewall);
  PacketCapture capture(model);
  std::string failure;
  {
    test::ThreadInNetns inside(net.a());
    if (!inside.ok()) {
      std::fprintf(stderr, "cannot enter %s\n", net.a().c_str());
      return false;
    }
    capture.start("", {[&failure](const std::string& e) { failure = e; }, {}});
  }
  while (capture.stats().state == CaptureStats::State::Opening) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (capture.stats().state != CaptureStats::State::Capturing) {
    capture.wait_for_end(std::chrono::seconds(1));
    std::fprintf(stderr, "capture failed: %s\n", failure.c_str());
    drainer.finish();
    return false;
  }

  const auto start = Clock::now();
  const Sent replay = send_from_b(net, file, rate, senders);
  const auto replay_end = Clock::now();

  // Wait until the capture has handed over everything that is coming.
  std::uint64_t handed = capture.stats().packets_handed;
  auto still_since = Clock::now();
  while (Clock::now() - still_since < std::chrono::milliseconds(500)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t now_handed = capture.stats().packets_handed;
    if (now_handed != handed) {
      handed = now_handed;
      still_since = Clock::now();
    }
  }
  capture.request_stop();
  capture.wait_for_end(std::chrono::seconds(2));
  const CaptureStats stats = capture.stats();
  drainer.finish();

  const std::uint64_t sent = replay.packets;
  const auto first_line = Clock::time_point(Clock::duration(first_line_ns.load()));
  const auto last_line = Clock::time_point(Clock::duration(last_line_ns.load()));
  // From the first frame handed to the last: tcpreplay's own start-up is not in it.
  const double seconds = std::chrono::duration<double>(last_line - first_line).count();
  const double capture_pps = seconds > 0 ? static_cast<double>(stats.packets_handed) / seconds : 0;
  const double send_pps = replay.pps;
  const std::uint64_t lost = sent > stats.packets_handed ? sent - stats.packets_handed : 0;

  std::printf("== %s: Kavrelo, %u sender%s (tcpreplay", title, senders, senders == 1 ? "" : "s");
  for (const auto& a : rate) std::printf(" %s", a.c_str());
  std::printf(")\n%s", replay.reports.c_str());
  std::printf("  frames in file     %zu (each sender sends them all)\n", file_frames);
  std::printf("  frames sent        %llu\n", static_cast<unsigned long long>(sent));
  std::printf("  frames handed      %llu  (to process_packet)\n",
              static_cast<unsigned long long>(stats.packets_handed));
  std::printf("  libpcap received   %llu, dropped %llu, dropped by interface %llu\n",
              static_cast<unsigned long long>(stats.packets_received),
              static_cast<unsigned long long>(stats.packets_dropped),
              static_cast<unsigned long long>(stats.interface_dropped));
  std::printf("  frames not handed  %llu\n", static_cast<unsigned long long>(lost));
  std::printf("  log lines handed   %llu  (event log inserted %zu)\n",
              static_cast<unsigned long long>(lines_handed.load()), log.log_data_size());
  std::printf(
      "  replay took        %.3f s; frames handed over %.3f s, the last %.3f s after the "
      "replay began\n",
      std::chrono::duration<double>(replay_end - start).count(), seconds,
      std::chrono::duration<double>(last_line - start).count());
  std::printf(
      "  end to end         %.0f pps (Kavrelo)  vs  %.0f pps (the senders, summed): %.3f\n",
      capture_pps, send_pps, send_pps > 0 ? capture_pps / send_pps : 0.0);
  return stats.packets_dropped == 0 && lost == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t frames = kDefaultFrames;
  std::string pcap;
  unsigned senders = kDefaultSenders;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      frames = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--pcap" && i + 1 < argc) {
      pcap = argv[++i];
    } else if (arg == "--senders" && i + 1 < argc) {
      senders = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr, "usage: %s [--frames N] [--pcap FILE] [--senders S]\n", argv[0]);
      return 2;
    }
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "bench_capture needs root: network namespaces and live capture\n");
    return 1;
  }

  const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                        ("kavrelo_bench_capture_" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } cleanup{scratch};

  if (pcap.empty()) {
    pcap = (scratch / "mix.pcap").string();
    const std::string generator = KAVRELO_PCAPGEN;
    std::printf("mix: kavrelo_pcapgen, %zu frames\n", frames);
    const test::CommandResult made =
        test::run_command({generator, pcap, "--frames", std::to_string(frames)}, 600000);
    if (made.exit_status != 0) {
      std::fprintf(stderr, "kavrelo_pcapgen failed: %s\n", made.output.c_str());
      return 1;
    }
  }
  const std::size_t file_frames = count_frames(pcap);

  test::NetnsPair net;
  if (!net.ok()) {
    std::fprintf(stderr, "%s\n", net.error().c_str());
    return 1;
  }
  // No IPv6 chatter of the namespaces' own among the replayed frames, and room for the
  // mix's tagged full-size frames, which a 1500-byte MTU refuses.
  for (const auto& [ns, dev] :
       {std::pair{net.a(), test::NetnsPair::kIfA}, std::pair{net.b(), test::NetnsPair::kIfB}}) {
    net.exec(ns, {"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"});
    net.exec(ns, {"ip", "link", "set", dev, "mtu", "9000"});
  }

  // The event log's store, in the scratch folder rather than the user's data folder.
  setenv("APPDATA", scratch.c_str(), 1);
  DatabaseManager store("bench_capture.db");

  const bool fast_ok =
      run_once(net, store, pcap, file_frames, {"--topspeed"}, senders, "top speed");
  peer_tcpdump(net, scratch, pcap, {"--topspeed"}, senders);
  const bool target_ok = run_once(net, store, pcap, file_frames,
                                  {"--pps=" + std::to_string(kTargetPps)}, 1, "target rate");
  (void)fast_ok;
  std::printf("target: no frame dropped at %llu pps: %s\n",
              static_cast<unsigned long long>(kTargetPps), target_ok ? "met" : "NOT met");
  return 0;
}
