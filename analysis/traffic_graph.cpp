#include "analysis/traffic_graph.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis/prefetch.h"
#include "defence/firewall_manager.h"
#include "defence/local_addresses.h"

namespace kavrelo {

namespace {

double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The decimal text of every octet, for addresses written without a division.
struct OctetTexts {
  char text[256][4];
  std::uint8_t length[256];
};
constexpr OctetTexts make_octet_texts() {
  OctetTexts t{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned n = 0;
    if (v >= 100) t.text[v][n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) t.text[v][n++] = static_cast<char>('0' + v / 10 % 10);
    t.text[v][n++] = static_cast<char>('0' + v % 10);
    t.length[v] = static_cast<std::uint8_t>(n);
  }
  return t;
}
constexpr OctetTexts kOctets = make_octet_texts();

// A line written into storage of a fixed size. Long enough for any line: the longest is a
// summary of PacketSummary::kCapacity behind "ARP: "; a piece that would not fit is cut, never
// written past the end.
class LineWriter {
 public:
  explicit LineWriter(std::span<char, TrafficGraph::kMaxLineBytes> storage) noexcept
      : data_(storage.data()) {}
  LineWriter& operator<<(std::string_view text) noexcept {
    if (text.size() > kCapacity - size_) [[unlikely]] {
      text = text.substr(0, kCapacity - size_);
    }
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
    return *this;
  }
  LineWriter& operator<<(std::uint64_t value) noexcept {
    std::size_t n = 1;
    for (std::uint64_t rest = value; rest >= 10; rest /= 10) ++n;
    return digits(value, n);
  }
  // Ports: the digit count by comparison, no division loop.
  LineWriter& operator<<(std::uint16_t value) noexcept {
    const std::size_t n = value < 10      ? 1
                          : value < 100   ? 2
                          : value < 1000  ? 3
                          : value < 10000 ? 4
                                          : 5;
    return digits(value, n);
  }
  // The dotted quad of a host-order address, as format_ipv4 writes it: each octet's text
  // from a table, four bytes copied at once of which its length count.
  LineWriter& ipv4(std::uint32_t address) noexcept {
    if (kCapacity - size_ < 16) [[unlikely]] {
      char text[16];
      return *this << std::string_view(text, format_ipv4(address, text));
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
      const std::uint32_t octet = (address >> shift) & 0xffu;
      std::memcpy(data_ + size_, kOctets.text[octet], 4);
      size_ += kOctets.length[octet];
      if (shift != 0) data_[size_++] = '.';
    }
    return *this;
  }
  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  static constexpr std::size_t kCapacity = TrafficGraph::kMaxLineBytes;

  // The n decimal digits of value, two at a time.
  LineWriter& digits(std::uint64_t value, std::size_t n) noexcept {
    if (n > kCapacity - size_) [[unlikely]]
      return *this;
    char* p = data_ + size_ + n;
    size_ += n;
    while (value >= 100) {
      p -= 2;
      std::memcpy(p, kPairs + 2 * (value % 100), 2);
      value /= 100;
    }
    if (value >= 10) {
      std::memcpy(p - 2, kPairs + 2 * value, 2);
    } else {
      p[-1] = static_cast<char>('0' + value);
    }
    return *this;
  }

  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* data_;
  std::size_t size_ = 0;
};

// A line assembled on the stack, for the alerts.
class LineBuilder : public LineWriter {
 public:
  LineBuilder() noexcept : LineWriter(storage_) {}
  LineBuilder(const LineBuilder&) = delete;
  LineBuilder& operator=(const LineBuilder&) = delete;

 private:
  char storage_[TrafficGraph::kMaxLineBytes];
};

// Registered ports (1024 to 49151) that are not in common_ports.
constexpr std::array<std::uint64_t, 1024> make_unusual_ports() {
  std::array<std::uint64_t, 1024> bits{};
  for (std::uint32_t port = 1024; port <= 49151; ++port) bits[port >> 6] |= 1ULL << (port & 63);
  for (const std::uint16_t port : TrafficGraph::common_ports) {
    bits[port >> 6] &= ~(1ULL << (port & 63));
  }
  return bits;
}
constexpr std::array<std::uint64_t, 1024> kUnusualPorts = make_unusual_ports();

bool is_unusual_port(std::uint16_t port) noexcept {
  return (kUnusualPorts[port >> 6] >> (port & 63)) & 1U;
}

// The dissector's text of every combination of TCP flags, made once.
struct TcpFlagTexts {
  TcpFlagTexts() noexcept {
    for (unsigned flags = 0; flags < 256; ++flags) {
      length[flags] = static_cast<std::uint8_t>(
          format_tcp_flags(static_cast<std::uint8_t>(flags), text[flags]));
    }
  }
  std::string_view operator[](std::uint8_t flags) const noexcept {
    return {text[flags], length[flags]};
  }
  char text[256][8];
  std::uint8_t length[256];
};

}  // namespace

TrafficGraph::TrafficGraph(LogCallback gui_callback, FirewallManager& firewall_manager,
                           std::size_t flow_capacity)
    : log_alert(std::move(gui_callback)),
      firewall_manager(firewall_manager),
      flows(flow_capacity),
      local_addresses(&local_ipv4_addresses),
      last_stat_time(wall_clock_seconds()) {
  protocol_counts.reserve(kLogLevelCount);
}

void TrafficGraph::set_local_address_source(LocalAddressSource source) {
  std::lock_guard lock(model_lock);
  local_addresses = std::move(source);
}

void TrafficGraph::set_block_listener(BlockListener listener) {
  std::lock_guard lock(model_lock);
  block_listener = std::move(listener);
}

TrafficGraph::~TrafficGraph() = default;

namespace {

// The flow table's view of a packet that has both IPv4 and a TCP or UDP port.
FlowPacket flow_packet_of(const PacketInfo& info) noexcept {
  FlowPacket packet;
  packet.tcp = info.has_tcp;
  packet.src = info.ipv4_src;
  packet.dst = info.ipv4_dst;
  packet.sport = info.has_tcp ? info.tcp_sport : info.udp_sport;
  packet.dport = info.l4_dport;
  packet.tcp_flags = info.tcp_flags;
  return packet;
}

bool has_flow(const PacketInfo& info) noexcept { return info.has_ipv4 && info.has_l4_port; }

// The line and level of a dissected frame, written into storage.
ClassifiedPacket describe(const Frame& frame, const PacketInfo& info,
                          std::span<char, TrafficGraph::kMaxLineBytes> storage) noexcept {
  ClassifiedPacket packet;
  packet.info = info;
  LineWriter b(storage);
  if (info.has_ipv4) {
    b.ipv4(info.ipv4_src) << " -> ";
    b.ipv4(info.ipv4_dst);
    if (info.has_tcp) {
      packet.level = LogLevel::Tcp;
      static const TcpFlagTexts flag_texts;
      b << " | Puerto TCP: " << info.tcp_sport << "->" << info.tcp_dport
        << " Banderas: " << flag_texts[info.tcp_flags];
    } else if (info.has_udp) {
      packet.level = LogLevel::Udp;
      b << " | Puerto UDP: " << info.udp_sport << "->" << info.udp_dport;
    } else if (info.has_icmp) {
      packet.level = LogLevel::Icmp;
      b << " | Tipo ICMP: " << std::uint64_t{info.icmp_type};
    }
  } else {
    PacketSummary summary;
    summarize(frame, summary);
    if (info.has_arp) {
      packet.level = LogLevel::Arp;
      b << "ARP: ";
    }
    b << summary.view();
  }
  packet.line = b.view();
  return packet;
}

// Packets ahead of the one being entered whose memory starts loading: first the hash slots,
// then, once those are near, the records found through them. A miss costs a few packets'
// work, so these cover it without evicting what is still needed.
constexpr std::size_t kFarAhead = 12;
constexpr std::size_t kNearAhead = 6;

}  // namespace

ClassifiedPacket TrafficGraph::classify(const Frame& frame,
                                        std::span<char, kMaxLineBytes> storage) noexcept {
  return describe(frame, dissect(frame), storage);
}

// The feeding thread is the model's only writer, so its own hints read the tables without the
// lock; they change nothing.
void TrafficGraph::prefetch_far(const PacketInfo& info) const noexcept {
  if (!info.has_ipv4) return;
  graph.prefetch_edge_slot(info.ipv4_src, info.ipv4_dst);
  if (has_flow(info)) {
    const FlowPacket packet = flow_packet_of(info);
    // A packet that may open a flow is entered, nearly always into a line no recent packet
    // touched.
    if (FlowTable::can_open(packet)) flows.prefetch(packet);
  }
}

std::uint32_t TrafficGraph::prefetch_near(const PacketInfo& info) const noexcept {
  if (!info.has_ipv4) return ConnectionGraph::kNoEdge;
  const std::uint32_t edge = graph.find_edge(info.ipv4_src, info.ipv4_dst);
  if (edge == ConnectionGraph::kNoEdge) return edge;
  graph.prefetch_edge(edge);
  if (!has_flow(info)) return edge;
  // The pair's opened-port set, which detect_port_scan reads for a packet that may open its
  // flow, and the slot of the non-standard port's report.
  if (FlowTable::can_open(flow_packet_of(info)) && edge < opened_ports.size()) {
    prefetch_line(&opened_ports[edge]);
  }
  if (is_unusual_port(info.l4_dport)) {
    reported_non_standard.prefetch((std::uint64_t{edge} << 16) | info.l4_dport);
  }
  return edge;
}

void TrafficGraph::process_packet(const Frame& frame) {
  char storage[kMaxLineBytes];
  const PacketInfo info = dissect(frame);
  // The hash slots load while the line is made.
  prefetch_far(info);
  const ClassifiedPacket packet = describe(frame, info, storage);
  std::unique_lock lock(model_lock);
  // Looked up under this hold of the lock: still the pair's edge when the update runs.
  const std::uint32_t edge = prefetch_near(info);
  update_model(packet, lock, edge);
}

void TrafficGraph::process_classified(std::span<const ClassifiedPacket> packets) {
  const std::size_t n = packets.size();
  for (std::size_t i = 0; i < std::min(n, kFarAhead); ++i) prefetch_far(packets[i].info);
  for (std::size_t i = 0; i < std::min(n, kNearAhead); ++i) prefetch_near(packets[i].info);
  std::unique_lock lock(model_lock, std::defer_lock);
  for (std::size_t i = 0; i < n; ++i) {
    // Readers get the lock between groups of packets, never inside one.
    if (i % kPacketsPerHold == 0) {
      if (lock.owns_lock()) lock.unlock();
      lock.lock();
    }
    if (i + kFarAhead < n) prefetch_far(packets[i + kFarAhead].info);
    if (i + kNearAhead < n) prefetch_near(packets[i + kNearAhead].info);
    update_model(packets[i], lock);
  }
}

void TrafficGraph::update_model(const ClassifiedPacket& packet, std::unique_lock<std::mutex>& lock,
                                std::optional<std::uint32_t> known_edge) {
  const PacketInfo& info = packet.info;
  analyze_and_log_packet(packet);
  if (info.has_ipv4) {
    std::uint32_t edge =
        known_edge ? *known_edge : graph.find_edge(info.ipv4_src, info.ipv4_dst);
    edge = update_graph(info.ipv4_src, info.ipv4_dst, edge);
    detect_volume_anomalies(edge);
    if (has_flow(info)) {
      detect_port_scan(edge, flow_packet_of(info), lock);
      detect_non_standard_port_activity(edge, info.l4_dport);
    }
  }
  ++packets_since_last_update;
}

void TrafficGraph::analyze_and_log_packet(const ClassifiedPacket& packet) {
  log_alert(packet.line, packet.level);
  count_level(packet.level);
}

void TrafficGraph::count_level(LogLevel level) {
  std::uint8_t& slot = protocol_count_slot[static_cast<std::size_t>(level)];
  if (slot == 0) {
    protocol_counts.emplace_back(level, 0);
    slot = static_cast<std::uint8_t>(protocol_counts.size());
  }
  ++protocol_counts[slot - 1].second;
}

std::uint32_t TrafficGraph::update_graph(std::uint32_t src, std::uint32_t dst, std::uint32_t edge) {
  edge = graph.count_packet(src, dst, edge);
  if (anomalous_nodes.size() < graph.node_count()) anomalous_nodes.resize(graph.node_count(), 0);
  return edge;
}

void TrafficGraph::detect_volume_anomalies(std::uint32_t edge) {
  const ConnectionGraph::Edge& e = graph.edge(edge);
  if (e.weight == 0 || e.weight % volume_anomaly_threshold != 0) return;
  mark_anomalous(e.src);
  mark_anomalous(e.dst);
  LineBuilder b;
  b << "ALERTA: Alto volumen de tráfico: " << graph.node_text(e.src) << " -> "
    << graph.node_text(e.dst) << " (" << e.weight << " pkts)";
  log_alert(b.view(), LogLevel::Alert);
}

void TrafficGraph::detect_port_scan(std::uint32_t edge, const FlowPacket& packet,
                                    std::unique_lock<std::mutex>& lock) {
  const std::uint16_t port = packet.dport;
  // Only the flows the source opened count towards a block; the set is a subset of the
  // pair's ports, so it reaches the threshold on the alert's packet or later, never before.
  // A packet that cannot open its flow (most TCP packets) is not looked up here: when its
  // sender opened the flow, the opening packet already put this same port into this same
  // pair's set, so the look-up could add nothing. Skipping it saves a cache miss in a table
  // of megabytes on nearly every packet; the alert below looks it up when its text needs it.
  bool block_now = false;
  if (FlowTable::can_open(packet) && flows.observe(packet) == FlowTable::Opener::Sender) {
    if (opened_ports.size() < graph.edge_count()) opened_ports.resize(graph.edge_count());
    PortSet& opened = opened_ports[edge];
    block_now = opened.insert(port) && opened.size() == port_scan_threshold;
  }
  PortSet& ports = graph.ports(edge);
  // Only the port that brings the pair to the threshold alerts; the set keeps collecting.
  if (ports.insert(port) && ports.size() == port_scan_threshold) {
    const ConnectionGraph::Edge& e = graph.edge(edge);
    mark_anomalous(e.src);
    LineBuilder b;
    b << "ALERTA: Posible escaneo de puertos: " << graph.node_text(e.src) << " -> "
      << graph.node_text(e.dst);
    log_alert(b.view(), LogLevel::Alert);
    if (!block_now) {
      // Answers and flows older than the capture: the alert stands, the source is not cut off.
      const std::size_t opened = edge < opened_ports.size() ? opened_ports[edge].size() : 0;
      LineBuilder why;
      why << "DEFENSA OMITIDA: " << graph.node_text(e.src);
      if (opened > 0) {
        why << " abrió conexiones solo a " << std::uint64_t{opened} << " de esos puertos de "
            << graph.node_text(e.dst) << ".";
      } else if (flows.opener_of(packet) == FlowTable::Opener::Receiver) {
        why << " solo respondía a conexiones abiertas por " << graph.node_text(e.dst) << ".";
      } else {
        why << " usaba conexiones abiertas antes de la captura.";
      }
      log_alert(why.view(), LogLevel::Alert);
    }
  }
  if (block_now) defend_against(edge, lock);
}

void TrafficGraph::defend_against(std::uint32_t edge, std::unique_lock<std::mutex>& lock) {
  const ConnectionGraph::Edge e = graph.edge(edge);
  const std::string src(graph.node_text(e.src));
  const std::string dst(graph.node_text(e.dst));
  const std::uint32_t src_address = graph.node_address(e.src);
  if (is_reserved_ipv4(src_address)) {
    log_alert("DEFENSA OMITIDA: " + src + " es una dirección reservada (loopback, multidifusión o difusión).",
              LogLevel::Alert);
    return;
  }
  // The firewall tool may take a while; readers must not wait for it. The addresses of this
  // machine are read on this thread, in the capture's network namespace.
  const LocalAddressSource source = local_addresses;
  lock.unlock();
  std::vector<std::uint32_t> own;
  if (source) own = source();
  const bool is_own = std::find(own.begin(), own.end(), src_address) != own.end();
  BlockResult result;
  if (!is_own) result = firewall_manager.block_ip(src);
  lock.lock();
  if (is_own) {
    log_alert("DEFENSA OMITIDA: " + src + " es una dirección de este equipo.", LogLevel::Alert);
  } else if (result.success) {
    log_alert("DEFENSA ACTIVA: " + src + " bloqueada automáticamente.", LogLevel::Alert);
    if (block_listener) block_listener(src, dst);
  } else {
    log_alert("DEFENSA FALLIDA: " + src + ": " + result.message, LogLevel::Alert);
  }
}

void TrafficGraph::detect_non_standard_port_activity(std::uint32_t edge, std::uint16_t dport) {
  if (!is_unusual_port(dport)) return;
  const std::uint64_t triple = (std::uint64_t{edge} << 16) | dport;
  if (!reported_non_standard.insert(triple, 0).second) return;
  const ConnectionGraph::Edge& e = graph.edge(edge);
  mark_anomalous(e.src);
  LineBuilder b;
  b << "ALERTA: Actividad en puerto no estándar: " << graph.node_text(e.src) << " -> "
    << graph.node_text(e.dst) << ":" << dport;
  log_alert(b.view(), LogLevel::Alert);
}

StatsSample TrafficGraph::get_stats() {
  std::lock_guard lock(model_lock);
  const double now = wall_clock_seconds();
  const double elapsed = now - last_stat_time;
  StatsSample sample;
  sample.rate = elapsed > 0 ? static_cast<double>(packets_since_last_update) / elapsed : 0.0;
  last_stat_time = now;
  packets_since_last_update = 0;
  sample.protocol_counts = protocol_counts;
  return sample;
}

GraphSnapshot TrafficGraph::graph_snapshot() const {
  GraphSnapshot snapshot;
  std::lock_guard lock(model_lock);
  const std::size_t nodes = graph.node_count();
  snapshot.nodes.reserve(nodes);
  for (std::uint32_t n = 0; n < nodes; ++n) snapshot.nodes.emplace_back(graph.node_text(n));
  snapshot.degrees = graph.degrees();
  snapshot.anomalous = anomalous_nodes;
  snapshot.anomalous.resize(nodes, 0);
  snapshot.edges.reserve(graph.edge_count());
  for (std::uint32_t i = 0; i < graph.edge_count(); ++i) {
    const ConnectionGraph::Edge& e = graph.edge(i);
    snapshot.edges.push_back({e.src, e.dst, e.weight});
  }
  return snapshot;
}

}  // namespace kavrelo
