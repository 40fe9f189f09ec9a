#include "capture/packet_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis/packet_dissector.h"
#include "analysis/traffic_graph.h"
#include "capture/default_interface.h"
#include "capture/pcap_handle.h"
#include "capture/pcap_library.h"

namespace kavrelo {

namespace {

constexpr int kSnapshotLength = 262144;
// Bounds how long a blocked read can take to notice a stop where pcap_breakloop cannot wake it.
constexpr int kReadTimeoutMs = 100;
// Room for about a quarter of a second of gigabit traffic.
constexpr int kBufferBytes = 32 * 1024 * 1024;
constexpr int kBatch = 256;
// How often the drop counters are read, and so at most how often new drops are reported.
constexpr auto kDropReportInterval = std::chrono::seconds(1);

}  // namespace

// The door to the model, shared by every capture of one PacketCapture.
struct PacketCapture::Feed {
  std::mutex mutex;
  TrafficGraph* model = nullptr;  // null once the PacketCapture is gone
};

// The state of one capture, shared by the controller and the capture thread.
struct PacketCapture::Run {
  std::atomic<bool> stop_requested{false};
  std::atomic<std::uint64_t> packets_handed{0};

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable ended_cv;
  pcap_t* handle = nullptr;  // set while open, for pcap_breakloop from the controller
  CaptureStats::State state = CaptureStats::State::Opening;
  bool ended_by_itself = false;
  std::string interface_name;
  std::uint64_t received = 0, dropped = 0, if_dropped = 0;

  // Serialises the capture's reports with the stop report, so that the stop marker always
  // comes last. Guards the three fields below.
  std::mutex report_mutex;
  std::function<void()> after_last_report;
  bool reports_done = false;     // the capture thread has made its last report
  bool reports_flushed = false;  // the stop report ran early: report nothing more
};

namespace {

struct LoopContext {
  PacketCapture::Run* run;
  PacketCapture::Feed* feed;
  pcap_t* handle;
  LinkType link;
  const CaptureCallbacks* callbacks;
  bool stopped = false;
  std::string error;  // an error that escaped process_packet
  std::chrono::steady_clock::time_point counters_read_at = std::chrono::steady_clock::now();
  std::uint64_t drops_reported = 0;
};

}  // namespace

PacketCapture::PacketCapture(TrafficGraph& model) : feed_(std::make_shared<Feed>()) {
  feed_->model = &model;
}

PacketCapture::~PacketCapture() {
  request_stop();
  std::lock_guard lock(feed_->mutex);
  feed_->model = nullptr;
}

void PacketCapture::start(std::string bpf_filter, CaptureCallbacks callbacks) {
  request_stop();
  auto run = std::make_shared<Run>();
  current_ = run;
  try {
    std::thread(&PacketCapture::_sniffing_loop, run, feed_, std::move(bpf_filter), callbacks)
        .detach();
  } catch (const std::system_error& e) {
    // No thread: the capture fails as it would have on it, and ends by itself.
    {
      std::lock_guard lock(run->mutex);
      run->ended_by_itself = true;
      run->state = CaptureStats::State::Ended;
    }
    if (callbacks.on_error) callbacks.on_error(e.what());
    if (callbacks.on_ended_by_itself) callbacks.on_ended_by_itself();
  }
}

void PacketCapture::request_stop(std::function<void()> after_last_report) {
  if (!current_) {
    if (after_last_report) after_last_report();
    return;
  }
  current_->stop_requested.store(true);
  {
    std::lock_guard lock(current_->mutex);
    if (current_->handle != nullptr) pcap_breakloop(current_->handle);
  }
  if (!after_last_report) return;
  {
    std::lock_guard lock(current_->report_mutex);
    if (!current_->reports_done) {
      auto earlier = std::move(current_->after_last_report);
      current_->after_last_report = [earlier = std::move(earlier),
                                     later = std::move(after_last_report)] {
        if (earlier) earlier();
        later();
      };
      return;
    }
  }
  after_last_report();
}

void PacketCapture::flush_stop_report() {
  if (!current_) return;
  std::lock_guard lock(current_->report_mutex);
  if (current_->reports_done || !current_->after_last_report) return;
  current_->reports_flushed = true;
  auto report = std::move(current_->after_last_report);
  current_->after_last_report = nullptr;
  report();
}

bool PacketCapture::wait_for_end(std::chrono::milliseconds timeout) {
  if (!current_) return true;
  std::unique_lock lock(current_->mutex);
  return current_->ended_cv.wait_for(lock, timeout,
                                     [&] { return current_->state == CaptureStats::State::Ended; });
}

bool PacketCapture::ended_by_itself() const {
  if (!current_) return false;
  std::lock_guard lock(current_->mutex);
  return current_->ended_by_itself;
}

namespace {

CaptureStats run_stats(const PacketCapture::Run& run) {
  CaptureStats stats;
  std::lock_guard lock(run.mutex);
  stats.state = run.state;
  stats.interface_name = run.interface_name;
  stats.packets_handed = run.packets_handed.load(std::memory_order_relaxed);
  stats.packets_received = run.received;
  stats.packets_dropped = run.dropped;
  stats.interface_dropped = run.if_dropped;
  return stats;
}

}  // namespace

CaptureStats PacketCapture::stats() const { return current_ ? run_stats(*current_) : CaptureStats{}; }

namespace {

// One captured frame: through the feed, unless this capture has been told to stop.
void hand_frame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
  auto& context = *reinterpret_cast<LoopContext*>(user);
  if (context.stopped) return;
  {
    std::lock_guard lock(context.feed->mutex);
    // Re-checked under the feed lock: a newer capture may be waiting for it right now.
    if (context.run->stop_requested.load() || context.feed->model == nullptr) {
      context.stopped = true;
    } else {
      context.run->packets_handed.fetch_add(1, std::memory_order_relaxed);
      try {
        context.feed->model->process_packet(
            Frame{std::span<const std::uint8_t>(bytes, header->caplen), context.link});
      } catch (const std::exception& e) {
        context.error = e.what();
        context.stopped = true;
      } catch (...) {
        context.error = "error desconocido al procesar un paquete";
        context.stopped = true;
      }
    }
  }
  if (context.run->stop_requested.load()) context.stopped = true;
  if (context.stopped) pcap_breakloop(context.handle);
}

// Reads libpcap's counters into the run's figures; the drops so far (buffer and interface).
std::uint64_t read_counters(pcap_t* handle, PacketCapture::Run& run) {
  pcap_stat counters{};
  if (pcap_stats(handle, &counters) != 0) {
    std::lock_guard lock(run.mutex);
    return run.dropped + run.if_dropped;
  }
  std::lock_guard lock(run.mutex);
  run.received = counters.ps_recv;
  run.dropped = counters.ps_drop;
  run.if_dropped = counters.ps_ifdrop;
  return run.dropped + run.if_dropped;
}

// Once a second: new drops go out in one report. A thread that waited (in the firewall tool)
// reports what the buffer lost meanwhile as soon as it reads again.
void report_new_drops(LoopContext& context) {
  const auto now = std::chrono::steady_clock::now();
  if (now - context.counters_read_at < kDropReportInterval) return;
  context.counters_read_at = now;
  const std::uint64_t total = read_counters(context.handle, *context.run);
  if (total <= context.drops_reported) return;
  const std::uint64_t fresh = total - context.drops_reported;
  context.drops_reported = total;
  if (!context.callbacks->on_drops) return;
  std::lock_guard lock(context.run->report_mutex);
  if (!context.run->reports_flushed) context.callbacks->on_drops(fresh, total);
}

// The text of a failed pcap_activate, from libpcap's own words: for a specific status its
// description, with the detail (for example "socket: Operation not permitted") after it.
std::string activate_error(pcap_t* handle, int status, const std::string& device) {
  const std::string detail = pcap_geterr(handle);
  if (status == PCAP_ERROR && !detail.empty()) return detail;
  std::string text = device + ": " + pcap_statustostr(status);
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

// Opens the device, sets the filter and feeds the model until stopped; libpcap's error text
// when the capture failed, empty otherwise.
std::string run_capture(PacketCapture::Run& run, PacketCapture::Feed& feed,
                        const std::string& bpf_filter, const CaptureCallbacks& callbacks) {
  if (std::string error = load_pcap_library(); !error.empty()) return error;
  InterfaceChoice device = default_capture_interface();
  if (device.name.empty()) return device.error;

  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle handle(pcap_create(device.name.c_str(), errbuf));
  if (!handle) return errbuf;
  pcap_set_snaplen(handle.get(), kSnapshotLength);
  pcap_set_promisc(handle.get(), 1);
  pcap_set_timeout(handle.get(), kReadTimeoutMs);
  pcap_set_buffer_size(handle.get(), kBufferBytes);
  const int status = pcap_activate(handle.get());
  if (status < 0) return activate_error(handle.get(), status, device.name);

  if (!bpf_filter.empty()) {
    BpfProgram program;
    if (!program.compile(handle.get(), bpf_filter.c_str())) return pcap_geterr(handle.get());
    if (pcap_setfilter(handle.get(), program.get()) != 0) return pcap_geterr(handle.get());
  }

  LoopContext context{&run, &feed, handle.get(), link_type_from_dlt(pcap_datalink(handle.get())),
                      &callbacks, false, {}, std::chrono::steady_clock::now(), 0};
  {
    std::lock_guard lock(run.mutex);
    run.handle = handle.get();
    run.interface_name = device.name;
    run.state = CaptureStats::State::Capturing;
  }
  std::string error;
  // Tested before the first read too: a stop that came before the handle was published found
  // nothing to break.
  while (!run.stop_requested.load() && !context.stopped) {
    const int got =
        pcap_dispatch(handle.get(), kBatch, &hand_frame, reinterpret_cast<u_char*>(&context));
    if (got == PCAP_ERROR) {
      error = pcap_geterr(handle.get());
      break;
    }
    report_new_drops(context);
  }
  if (error.empty()) error = context.error;

  read_counters(handle.get(), run);  // the totals, reported by on_finished
  std::lock_guard lock(run.mutex);
  run.handle = nullptr;  // closed below, once no pcap_breakloop can reach it any more
  return error;
}

}  // namespace

void PacketCapture::_sniffing_loop(std::shared_ptr<Run> run, std::shared_ptr<Feed> feed,
                                   std::string bpf_filter, CaptureCallbacks callbacks) {
  std::string error;
  try {
    error = run_capture(*run, *feed, bpf_filter, callbacks);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "error desconocido en la captura";
  }
  const bool by_itself = !run->stop_requested.load();
  {
    std::lock_guard lock(run->mutex);
    run->ended_by_itself = by_itself;
  }
  // The reports are hand-overs; a failing one must not keep the capture from ending. The
  // stop report (the stop marker) comes after the capture's own, whenever the stop came.
  {
    std::lock_guard reports(run->report_mutex);
    try {
      if (!run->reports_flushed) {
        if (!error.empty() && callbacks.on_error) callbacks.on_error(error);
        if (callbacks.on_finished) callbacks.on_finished(run_stats(*run));
      }
    } catch (...) {
    }
    run->reports_done = true;
    try {
      if (run->after_last_report) run->after_last_report();
    } catch (...) {
    }
    run->after_last_report = nullptr;
  }
  try {
    if (by_itself && callbacks.on_ended_by_itself) callbacks.on_ended_by_itself();
  } catch (...) {
  }
  {
    std::lock_guard lock(run->mutex);
    run->state = CaptureStats::State::Ended;
  }
  run->ended_cv.notify_all();
}

}  // namespace kavrelo
