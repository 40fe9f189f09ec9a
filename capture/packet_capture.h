#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kavrelo {

class TrafficGraph;

// Figures of one capture.
struct CaptureStats {
  enum class State { NotStarted, Opening, Capturing, Ended };
  State state = State::NotStarted;
  std::string interface_name;           // once opened
  std::uint64_t packets_handed = 0;     // frames handed to process_packet
  std::uint64_t packets_received = 0;   // libpcap's ps_recv, read each second and at the end
  std::uint64_t packets_dropped = 0;    // libpcap's ps_drop (no room in the buffer)
  std::uint64_t interface_dropped = 0;  // libpcap's ps_ifdrop
};

// What a capture reports. All run on the capture thread and must only post work to the GUI
// thread (or enqueue); they must never block on it.
struct CaptureCallbacks {
  // The capture failed: libpcap's own error text (open, filter, read) or the text of an error
  // that escaped process_packet. Called at most once, before on_ended_by_itself.
  std::function<void(const std::string& error_text)> on_error;
  // The capture ended without request_stop: after a failure, or when the device went away.
  std::function<void()> on_ended_by_itself;
  // libpcap dropped frames since the last report (ps_drop: no room in the buffer, for
  // instance while the thread waited for the firewall; ps_ifdrop: the interface). Called while
  // capturing, at most once a second: new_drops since the previous call, total since the start.
  std::function<void(std::uint64_t new_drops, std::uint64_t total_drops)> on_drops = {};
  // The capture's last figures, once it has ended and after on_error; also after a stop.
  std::function<void(const CaptureStats& totals)> on_finished = {};
};

// Live capture control: runs libpcap on the default capture interface on a background thread
// and hands every captured frame to the traffic model.
//
// Usage from ApplicationGUI, all on the GUI thread (declare the member after the model, so
// that it is destroyed first):
//
//   TrafficGraph traffic_graph{...};
//   PacketCapture packet_capture{traffic_graph};
//
//   start_sniffing, step 8:
//     packet_capture.start(filter.bpf_filter(), {
//         .on_error = [this](const std::string& e) {
//           log_alert("ERROR_CRITICO: " + e, LogLevel::Alert); },
//         .on_ended_by_itself = [this] {
//           post_to_gui(0, [this] { if (packet_capture.ended_by_itself()) stop_sniffing(); }); }});
//   stop_sniffing, right after clearing is_running:
//     packet_capture.request_stop([this] { log_alert(">>> CAPTURA DETENIDA <<<", Info); });
//   stop_sniffing, step 7:                           packet_capture.wait_for_end(1s);
//   start_sniffing, first:                           packet_capture.flush_stop_report();
//   quit: nothing; the thread is detached and never keeps the process alive.
//
// The posted stop re-checks ended_by_itself() so that a stop posted by a failed capture never
// stops a newer capture the operator started meanwhile.
//
// Threading: start, request_stop, flush_stop_report, wait_for_end, ended_by_itself and stats
// are called on one thread (the GUI thread); none of them blocks for long. Each capture runs on its own detached
// thread (_sniffing_loop) that shares its state through shared_ptr, so it may outlive the
// PacketCapture object. Each capture has its own stop token; request_stop sets it and wakes a
// blocked read with pcap_breakloop. All captures of one PacketCapture feed the model under one
// feed mutex and re-check their own token after taking it, so a stopped capture never hands
// another frame to the model, even when a newer capture has started while the old one was
// still inside process_packet. Use one PacketCapture per model.
//
// The capture thread is born in the network namespace of the thread that calls start.
class PacketCapture {
 public:
  explicit PacketCapture(TrafficGraph& model);
  // Stops the current capture and detaches the model from every capture of this object. It
  // waits only while a capture is inside process_packet (one frame's work).
  ~PacketCapture();
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;

  // Starts a new capture with the libpcap filter expression (empty: every frame). A capture
  // still running is stopped first. Should no thread be available, the capture fails at once:
  // the callbacks then run on the calling thread.
  void start(std::string bpf_filter, CaptureCallbacks callbacks);

  // Asks the current capture to end; returns at once. Ending takes a fraction of a second
  // even on a silent link, but a capture inside a slow call (a firewall tool, a name lookup
  // of the filter compiler) ends only when the call returns. Does nothing when no capture was
  // started.
  //
  // after_last_report (the stop marker) runs once, after everything the capture reports
  // (on_error, on_finished): right away on the calling thread when the capture has already
  // ended, else on the capture thread when it ends. So the capture's lines end with it.
  void request_stop(std::function<void()> after_last_report = {});

  // Runs now, on the calling thread, an after_last_report still waiting for a capture that has
  // not ended; that capture reports nothing more (not even an error). For a new start, so that
  // the old capture's marker comes before the new one's lines.
  void flush_stop_report();

  // Waits at most timeout for the current capture's thread to end; true when it has ended
  // (or none was started).
  bool wait_for_end(std::chrono::milliseconds timeout);

  // True when the current capture has ended without request_stop.
  bool ended_by_itself() const;

  // Figures of the current capture.
  CaptureStats stats() const;

  // Shared with the capture threads; defined in the implementation.
  struct Feed;
  struct Run;

 private:
  static void _sniffing_loop(std::shared_ptr<Run> run, std::shared_ptr<Feed> feed,
                             std::string bpf_filter, CaptureCallbacks callbacks);

  std::shared_ptr<Feed> feed_;
  std::shared_ptr<Run> current_;
};

}  // namespace kavrelo
