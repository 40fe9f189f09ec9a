// Captures started through the real main window, end to end: the capture button, the sidebar
// filters, failures, stops and restarts, and the port-scan defence, with the window's own
// model, event log, store and platform firewall. As root every capture runs inside a
// namespace pair made for the test (the start happens from inside a(), so the capture thread
// is born there and listens on its veth); the peer's traffic comes from b(). Without root the
// button and failure tests still run the start / ERROR_CRITICO / stop path on libpcap's
// permission error; the traffic tests need root.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/traffic_graph.h"
#include "app/application_gui.h"
#include "app/defence_panel.h"
#include "app/option_menu.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

using namespace kavrelo;
using kavrelo::test::hex;
using kavrelo::test::NetnsPair;
using kavrelo::test::ThreadInNetns;

#define REQUIRE_TOOL(tool)                                                             \
  do {                                                                                 \
    if (!test::have_tool(tool)) {                                                      \
      if (test::running_in_ci())                                                       \
        QFAIL("tool " tool " is missing; the set-up script installs it");              \
      QSKIP("tool " tool " is not installed");                                         \
    }                                                                                  \
  } while (0)

namespace {

const char* const kStartMarker = ">>> INICIANDO CAPTURA DE TRÁFICO <<<";
const char* const kStopMarker = ">>> CAPTURA DETENIDA <<<";
const char* const kPeer = NetnsPair::kAddrB;    // 10.77.0.2
const char* const kOther = "10.77.0.3";         // a second address of b(), for host filters
const char* const kTarget = NetnsPair::kAddrA;  // 10.77.0.1
constexpr int kUdpPort = 5353;                  // both non-standard: each raises one alert
constexpr int kTcpPort = 8081;

using Lines = std::vector<LogEntry>;
using LinePredicate = std::function<bool(const LogEntry&)>;

QString q(const std::string& text) { return QString::fromStdString(text); }

Lines logged(const ApplicationGUI& gui) {
  Lines lines;
  for (std::size_t i = 0; i < gui.event_log().log_data_size(); ++i) {
    lines.push_back(gui.event_log().log_data(i));
  }
  return lines;
}

QStringList messages(const Lines& lines) {
  QStringList out;
  for (const auto& line : lines) out << q(line.message);
  return out;
}

std::size_t count_of(const Lines& lines, const LinePredicate& match) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), match));
}

std::size_t index_of(const Lines& lines, const LinePredicate& match) {
  return static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(), match) - lines.begin());
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_marker(const LogEntry& line) {
  return line.message == kStartMarker || line.message == kStopMarker;
}

bool is_failure(const LogEntry& line) { return starts_with(line.message, "ERROR_CRITICO: "); }

// The address pair of an IPv4 packet line ("src -> dst" or "src -> dst | ..."); alerts and
// the lines of other frames have none.
std::optional<std::pair<std::string, std::string>> ipv4_pair(const LogEntry& line) {
  static const std::regex re(
      R"(^(\d{1,3}(?:\.\d{1,3}){3}) -> (\d{1,3}(?:\.\d{1,3}){3})(?: \| .*)?$)");
  std::smatch m;
  if (line.level == LogLevel::Alert || !std::regex_match(line.message, m, re)) return std::nullopt;
  return std::pair{m[1].str(), m[2].str()};
}

// --- The event loop, waited on for the capture's lines --------------------------------------

bool wait_for(ApplicationGUI& gui, const std::function<bool(const Lines&)>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    test::drain_events(gui);
    if (done(logged(gui))) return true;
    if (clock.elapsed() > timeout_ms) return false;
    QTest::qWait(10);
  }
}

// Until no line has come for quiet_ms: the capture has handled everything sent so far.
bool wait_quiet(ApplicationGUI& gui, int quiet_ms, int timeout_ms) {
  QElapsedTimer clock, since_change;
  clock.start();
  since_change.start();
  std::size_t seen = gui.event_log().log_data_size();
  while (clock.elapsed() < timeout_ms) {
    QTest::qWait(20);
    test::drain_events(gui);
    const std::size_t now = gui.event_log().log_data_size();
    if (now != seen) {
      seen = now;
      since_change.restart();
    } else if (since_change.elapsed() >= quiet_ms) {
      return true;
    }
  }
  return false;
}

// Repeats send until one more line matches than before. The capture opens asynchronously, so
// this is how a test knows it reads; and since frames are handled in order, every frame sent
// before the one that matched has been handled too.
bool send_until_logged(ApplicationGUI& gui, const std::function<bool()>& send,
                       const LinePredicate& match, int timeout_ms = 5000) {
  const std::size_t before = count_of(logged(gui), match);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    if (!send()) return false;
    if (wait_for(gui, [&](const Lines& lines) { return count_of(lines, match) > before; }, 300)) {
      return true;
    }
  }
  return false;
}

// --- Namespaces and the peer's traffic -----------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A socket belongs to the namespace it was made in, wherever the thread goes afterwards.
Fd socket_in(const std::string& ns, int type) {
  ThreadInNetns inside(ns);
  if (!inside.ok()) return Fd();
  return Fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
}

sockaddr_in inet_address(const char* ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

bool bind_to(const Fd& fd, const char* ip) {
  const sockaddr_in local = inet_address(ip, 0);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

// A TCP listener in ns; the kernel completes connections on its backlog, no accept needed.
Fd listen_in(const std::string& ns, int port) {
  Fd fd = socket_in(ns, SOCK_STREAM);
  const int one = 1;
  const sockaddr_in any = inet_address("0.0.0.0", port);
  if (!fd.ok() || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::listen(fd.get(), 64) != 0) {
    return Fd();
  }
  return fd;
}

enum class Traffic { Ping, Udp, Tcp };

// One packet (a ping, a datagram, a connection) from an address of b() to a().
struct Send {
  Traffic what;
  const char* from;
  int port = 0;
};

bool send_from_b(const NetnsPair& net, const Send& send, int timeout_ms = 2000) {
  switch (send.what) {
    case Traffic::Ping:
      return net.exec(net.b(), {"ping", "-n", "-c", "1", "-W", std::to_string(timeout_ms / 1000),
                                "-I", send.from, kTarget})
                 .exit_status == 0;
    case Traffic::Udp: {
      Fd fd = socket_in(net.b(), SOCK_DGRAM);
      const sockaddr_in to = inet_address(kTarget, send.port);
      return fd.ok() && bind_to(fd, send.from) &&
             ::sendto(fd.get(), "kavrelo", 7, 0, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to) == 7;
    }
    case Traffic::Tcp: {
      Fd fd = socket_in(net.b(), SOCK_STREAM | SOCK_NONBLOCK);
      const sockaddr_in to = inet_address(kTarget, send.port);
      if (!fd.ok() || !bind_to(fd, send.from)) return false;
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
          errno != EINPROGRESS) {
        return false;
      }
      pollfd pfd{fd.get(), POLLOUT, 0};
      if (::poll(&pfd, 1, timeout_ms) != 1) return false;
      int error = 0;
      socklen_t length = sizeof error;
      return getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  return false;
}

// The line of the peer's own packet: the echo request, the datagram, the connection's SYN.
LinePredicate line_of(const Send& send) {
  const std::string head = std::string(send.from) + " -> " + kTarget + " | ";
  const std::string port = std::to_string(send.port);
  return [=](const LogEntry& line) {
    switch (send.what) {
      case Traffic::Ping:
        return line.level == LogLevel::Icmp && line.message == head + "Tipo ICMP: 8";
      case Traffic::Udp:
        return line.level == LogLevel::Udp && starts_with(line.message, head + "Puerto UDP: ") &&
               ends_with(line.message, "->" + port);
      case Traffic::Tcp:
        return line.level == LogLevel::Tcp && starts_with(line.message, head + "Puerto TCP: ") &&
               ends_with(line.message, "->" + port + " Banderas: S");
    }
    return false;
  };
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Threads of this process that are in namespace ns: the capture thread, once born there.
int threads_in(const std::string& ns) {
  int count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (same_file((task.path() / "ns/net").string(), "/run/netns/" + ns)) ++count;
  }
  return count;
}

bool gui_thread_in(const std::string& ns) {
  return same_file("/proc/thread-self/ns/net", "/run/netns/" + ns);
}

// Packet sockets open in ns: the capture's, once libpcap has opened its device.
int packet_sockets_in(const std::string& ns) {
  ThreadInNetns inside(ns);
  if (!inside.ok()) return -1;
  std::ifstream table("/proc/thread-self/net/packet");
  int rows = 0;
  for (std::string row; std::getline(table, row);) ++rows;
  return rows - 1;  // the header
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// --- What the window shows and stores -----------------------------------------------------

QColor text_color(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

std::vector<QWidget*> locked_while_running(ApplicationGUI& gui) {
  return {gui.ip_filter_entry, gui.port_filter_entry, gui.proto_filter_combo, gui.theme_combo};
}

// Every IPv4 packet line counted once on its edge, and nothing else on the graph; empty when
// they agree, else the first difference.
std::string graph_against_lines(const GraphSnapshot& graph, const Lines& lines) {
  std::map<std::pair<std::string, std::string>, std::uint64_t> counted;
  for (const auto& line : lines) {
    if (auto pair = ipv4_pair(line)) ++counted[*pair];
  }
  std::map<std::pair<std::string, std::string>, std::uint64_t> drawn;
  for (const auto& edge : graph.edges) {
    drawn[{graph.nodes[edge.src], graph.nodes[edge.dst]}] = edge.weight;
  }
  for (const auto& [pair, count] : counted) {
    if (drawn[pair] != count) {
      return pair.first + " -> " + pair.second + ": " + std::to_string(count) + " lines, weight " +
             std::to_string(drawn[pair]);
    }
  }
  for (const auto& [pair, weight] : drawn) {
    if (weight != counted[pair]) {
      return pair.first + " -> " + pair.second + ": an edge without lines";
    }
  }
  return {};
}

// The store holds exactly the logged lines, with their stamps and levels.
std::string store_against_lines(DatabaseManager& store, const Lines& lines) {
  std::vector<StoredLog> stored = store.get_logs(static_cast<int>(lines.size()) + 100);
  std::reverse(stored.begin(), stored.end());  // oldest first, as logged
  if (stored.size() != lines.size()) {
    return std::to_string(stored.size()) + " rows stored for " + std::to_string(lines.size()) +
           " lines";
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (stored[i].message != lines[i].message || stored[i].timestamp != lines[i].timestamp ||
        stored[i].level != level_text(lines[i].level)) {
      return "row " + std::to_string(i) + ": " + stored[i].level + " " + stored[i].message;
    }
  }
  return {};
}

// The packet lines of one capture: everything between its markers but the alerts.
Lines packet_lines(const Lines& lines) {
  Lines out;
  for (const auto& line : lines) {
    if (!is_marker(line) && line.level != LogLevel::Alert) out.push_back(line);
  }
  return out;
}

}  // namespace

class CaptureWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDataHome> home_;
  std::unique_ptr<NetnsPair> net_;  // as root only
  std::unique_ptr<ApplicationGUI> gui_;

  // Presses the capture button; as root from inside a(), so that a capture thread it starts
  // is born there. Back in the test's own namespace on return.
  bool press_capture_button() {
    if (!net_) {
      QTest::mouseClick(gui_->capture_button, Qt::LeftButton);
      return true;
    }
    ThreadInNetns inside(net_->a());
    if (!inside.ok()) return false;
    QTest::mouseClick(gui_->capture_button, Qt::LeftButton);
    return true;
  }

 private Q_SLOTS:
  void init() {
    home_ = std::make_unique<test::TempDataHome>();
    if (test::running_as_root()) {
      net_ = std::make_unique<NetnsPair>();
      QVERIFY2(net_->ok(), net_->error().c_str());
      const std::string failed = net_->disable_ipv6();  // a silent link is silent
      QVERIFY2(failed.empty(), failed.c_str());
    }
    gui_ = std::make_unique<ApplicationGUI>();
  }
  void cleanup() {
    gui_.reset();  // stops a capture still running before its namespace goes
    net_.reset();
    home_.reset();
  }

  void capture_button_starts_and_stops();
  void rejected_filter_ends_the_capture_and_reenables_the_inputs_data();
  void rejected_filter_ends_the_capture_and_reenables_the_inputs();
  void capture_logs_the_peers_traffic_between_the_markers();
  void sidebar_filters_narrow_the_capture_data();
  void sidebar_filters_narrow_the_capture();
  void stop_on_a_silent_link_ends_the_capture_data();
  void stop_on_a_silent_link_ends_the_capture();
  void quick_restart_feeds_the_model_from_the_new_capture_only_data();
  void quick_restart_feeds_the_model_from_the_new_capture_only();
  void port_scan_from_the_peer_blocks_it_in_the_capturing_namespace_data();
  void port_scan_from_the_peer_blocks_it_in_the_capturing_namespace();
  void serving_requests_of_the_capturing_host_never_blocks_the_server();
  void unblocking_from_the_settings_view_lets_the_peer_in_again();
  void firewall_indicator_follows_the_check_and_the_theme();
};

void CaptureWindowTest::capture_button_starts_and_stops() {
  // As root a host that never talks on the link: the capture feeds nothing into the model.
  if (net_) gui_->ip_filter_entry->setText("10.77.0.9");
  QVERIFY(press_capture_button());
  QVERIFY(gui_->is_running);
  QCOMPARE(gui_->capture_button->text(), QString::fromUtf8("\u25A0 Detener Captura"));
  QCOMPARE(gui_->status_label->text(), QStringLiteral("Estado: Capturando..."));
  QCOMPARE(hex(text_color(gui_->status_label)), QStringLiteral("#61dafb"));
  for (QWidget* locked : locked_while_running(*gui_)) QVERIFY(!locked->isEnabled());
  QVERIFY(gui_->export_button->isEnabled());
  QVERIFY(gui_->settings_btn->isEnabled());
  if (net_) {
    // The capture thread lives in a(); the GUI thread is back where it was.
    QVERIFY(!gui_thread_in(net_->a()));
    QCOMPARE(threads_in(net_->a()), 1);
  }

  QVERIFY(press_capture_button());
  QVERIFY(!gui_->is_running);
  QCOMPARE(gui_->capture_button->text(), QString::fromUtf8("\u25B6 Iniciar Captura"));
  QCOMPARE(gui_->status_label->text(), QStringLiteral("Estado: Detenido"));
  QCOMPARE(hex(text_color(gui_->status_label)), QStringLiteral("#ffffff"));
  for (QWidget* input : locked_while_running(*gui_)) QVERIFY(input->isEnabled());
  QCOMPARE(gui_->proto_filter_combo->currentText(), QStringLiteral("Cualquiera"));

  Lines lines;
  if (net_) {
    QVERIFY(wait_until([&] { return threads_in(net_->a()) == 0; }, 1000));
    QVERIFY(wait_quiet(*gui_, 200, 3000));
    lines = logged(*gui_);  // a healthy veth: no failure
  } else {
    // Without rights libpcap refuses the device; the failure may come before or after the
    // stop marker, but it comes once.
    QVERIFY(wait_for(*gui_, [](const Lines& l) { return count_of(l, is_failure) == 1; }, 5000));
    lines = logged(*gui_);
    const auto failure = lines.begin() + static_cast<std::ptrdiff_t>(index_of(lines, is_failure));
    QCOMPARE(failure->level, LogLevel::Alert);
    lines.erase(failure);
  }
  QCOMPARE(messages(lines), QStringList({QString::fromUtf8(kStartMarker), kStopMarker}));
  QCOMPARE(lines.front().level, LogLevel::Info);
  QCOMPARE(lines.back().level, LogLevel::Info);
}

void CaptureWindowTest::rejected_filter_ends_the_capture_and_reenables_the_inputs_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("reason");  // part of libpcap's text as root
  QTest::newRow("port abc") << "" << "abc" << "abc";
  QTest::newRow("address of blanks") << "   " << "" << "syntax error";
  QTest::newRow("blanks with a valid port") << "   " << "53" << "syntax error";
}

void CaptureWindowTest::rejected_filter_ends_the_capture_and_reenables_the_inputs() {
  QFETCH(QString, address);
  QFETCH(QString, port);
  QFETCH(QString, reason);
  gui_->ip_filter_entry->setText(address);
  gui_->port_filter_entry->setText(port);
  QVERIFY(press_capture_button());
  // The failed capture has the GUI thread run the stop sequence by itself.
  QTRY_VERIFY_WITH_TIMEOUT(!gui_->is_running, 5000);
  QVERIFY(wait_quiet(*gui_, 100, 3000));

  const Lines lines = logged(*gui_);
  QCOMPARE(lines.size(), std::size_t{3});
  QCOMPARE(q(lines[0].message), QString::fromUtf8(kStartMarker));
  QCOMPARE(lines[0].level, LogLevel::Info);
  QVERIFY2(is_failure(lines[1]) && lines[1].message.size() > 15, lines[1].message.c_str());
  QCOMPARE(lines[1].level, LogLevel::Alert);
  if (net_) {
    // With rights the device opens; it is the expression that fails.
    QVERIFY2(q(lines[1].message).contains(reason), lines[1].message.c_str());
  }
  QCOMPARE(q(lines[2].message), QString(kStopMarker));
  QCOMPARE(lines[2].level, LogLevel::Info);
  QVERIFY(gui_->event_log().flush(std::chrono::seconds(30)));  // the store thread has written
  const std::string store = store_against_lines(gui_->database(), lines);
  QVERIFY2(store.empty(), store.c_str());

  QCOMPARE(gui_->ip_filter_entry->text(), address);
  QCOMPARE(gui_->port_filter_entry->text(), port);
  for (QWidget* input : locked_while_running(*gui_)) QVERIFY(input->isEnabled());
  QCOMPARE(gui_->capture_button->text(), QString::fromUtf8("\u25B6 Iniciar Captura"));
  QCOMPARE(gui_->status_label->text(), QStringLiteral("Estado: Detenido"));
  if (net_) QVERIFY(wait_until([&] { return threads_in(net_->a()) == 0; }, 1000));
}

void CaptureWindowTest::capture_logs_the_peers_traffic_between_the_markers() {
  KAVRELO_QT_REQUIRE_ROOT();
  REQUIRE_TOOL("ping");
  const NetnsPair& net = *net_;
  const Fd listener = listen_in(net.a(), kTcpPort);
  QVERIFY(listener.ok());

  QVERIFY(press_capture_button());
  QVERIFY(gui_->is_running);
  const Send ping{Traffic::Ping, kPeer}, datagram{Traffic::Udp, kPeer, kUdpPort},
      connection{Traffic::Tcp, kPeer, kTcpPort};
  // Pinged until the capture shows it: then it reads. The neighbour caches are emptied
  // afterwards, so that the datagram goes out behind a captured ARP exchange.
  QVERIFY(send_until_logged(*gui_, [&] { return send_from_b(net, ping); }, line_of(ping)));
  QCOMPARE(net.exec(net.a(), {"ip", "neigh", "flush", "dev", NetnsPair::kIfA}).exit_status, 0);
  QCOMPARE(net.exec(net.b(), {"ip", "neigh", "flush", "dev", NetnsPair::kIfB}).exit_status, 0);
  QVERIFY(send_from_b(net, datagram));
  QVERIFY(send_from_b(net, connection));

  const auto alert_for = [](int port) {
    const std::string text =
        "ALERTA: Actividad en puerto no estándar: 10.77.0.2 -> 10.77.0.1:" + std::to_string(port);
    return [text](const LogEntry& line) {
      return line.level == LogLevel::Alert && line.message == text;
    };
  };
  const auto is_arp = [](const LogEntry& line) {
    return line.level == LogLevel::Arp && starts_with(line.message, "ARP: ");
  };
  QVERIFY(wait_for(
      *gui_,
      [&](const Lines& l) {
        return count_of(l, line_of(datagram)) > 0 && count_of(l, line_of(connection)) > 0 &&
               count_of(l, is_arp) > 0 && count_of(l, alert_for(kUdpPort)) > 0 &&
               count_of(l, alert_for(kTcpPort)) > 0;
      },
      5000));
  QVERIFY(wait_quiet(*gui_, 300, 5000));  // the connection's close has been seen too
  QVERIFY(press_capture_button());
  QVERIFY(!gui_->is_running);
  QVERIFY(wait_until([&] { return threads_in(net.a()) == 0; }, 1000));
  test::drain_events(*gui_);

  const Lines lines = logged(*gui_);
  QVERIFY(lines.size() > 2);
  QCOMPARE(q(lines.front().message), QString::fromUtf8(kStartMarker));
  QCOMPARE(lines.front().level, LogLevel::Info);
  QCOMPARE(q(lines.back().message), QString(kStopMarker));
  QCOMPARE(lines.back().level, LogLevel::Info);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    QVERIFY2(!is_marker(lines[i]) && !is_failure(lines[i]), lines[i].message.c_str());
  }
  // In the order sent, each alert after its packet's line; the datagram behind an ARP
  // exchange that came after the last ping.
  const std::size_t udp_at = index_of(lines, line_of(datagram)),
                    tcp_at = index_of(lines, line_of(connection));
  QVERIFY(udp_at < tcp_at && tcp_at < lines.size());
  const Lines before_datagram(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(udp_at));
  const auto last_ping =
      std::find_if(before_datagram.rbegin(), before_datagram.rend(), line_of(ping));
  QVERIFY(last_ping != before_datagram.rend());
  QVERIFY(std::find_if(before_datagram.rbegin(), last_ping, is_arp) != last_ping);
  QVERIFY(index_of(lines, alert_for(kUdpPort)) > udp_at);
  QVERIFY(index_of(lines, alert_for(kTcpPort)) > tcp_at);
  QVERIFY(count_of(lines, [](const LogEntry& l) {
            return l.level == LogLevel::Icmp &&
                   l.message == "10.77.0.1 -> 10.77.0.2 | Tipo ICMP: 0";
          }) > 0);
  // Every packet line carries its protocol's level.
  const struct {
    const char* part;
    LogLevel level;
  } protocols[] = {{" | Tipo ICMP: ", LogLevel::Icmp},
                   {" | Puerto UDP: ", LogLevel::Udp},
                   {" | Puerto TCP: ", LogLevel::Tcp},
                   {"ARP: ", LogLevel::Arp}};
  for (const auto& line : packet_lines(lines)) {
    bool known = false;
    for (const auto& p : protocols) {
      if (line.message.find(p.part) == std::string::npos) continue;
      known = true;
      QVERIFY2(line.level == p.level, line.message.c_str());
    }
    QVERIFY2(known, line.message.c_str());
  }

  const std::string graph = graph_against_lines(gui_->traffic().graph_snapshot(), lines);
  QVERIFY2(graph.empty(), graph.c_str());
  QVERIFY(gui_->event_log().flush(std::chrono::seconds(30)));  // the store thread has written
  const std::string store = store_against_lines(gui_->database(), lines);
  QVERIFY2(store.empty(), store.c_str());
}

// One row: the sidebar inputs, traffic they let through, traffic they keep out, and what
// every captured packet line must then be.
struct FilterRow {
  const char* name;
  const char* address;
  const char* port;
  int protocol;  // index in the protocol box: Cualquiera, TCP, UDP, ICMP, ARP
  Send admitted_probe;
  std::vector<Send> kept_out;
  LinePredicate every_line;
};

static const std::vector<FilterRow>& filter_rows() {
  static const std::vector<FilterRow> rows = {
      {"port 53", "", "53", 0, {Traffic::Udp, kPeer, 53},
       {{Traffic::Udp, kPeer, kUdpPort}, {Traffic::Tcp, kPeer, kTcpPort}, {Traffic::Ping, kPeer}},
       [](const LogEntry& l) {
         static const std::regex re(R"(10\.77\.0\.2 -> 10\.77\.0\.1 \| Puerto UDP: \d+->53)");
         return l.level == LogLevel::Udp && std::regex_match(l.message, re);
       }},
      {"ICMP only", "", "", 3, {Traffic::Ping, kPeer},
       {{Traffic::Udp, kPeer, kUdpPort}, {Traffic::Tcp, kPeer, kTcpPort}},
       // The datagram's port-unreachable answer is ICMP too.
       [](const LogEntry& l) { return l.level == LogLevel::Icmp; }},
      {"the peer's address", kPeer, "", 0, {Traffic::Udp, kPeer, kUdpPort},
       {{Traffic::Udp, kOther, kUdpPort}, {Traffic::Ping, kOther},
        {Traffic::Tcp, kOther, kTcpPort}},
       [](const LogEntry& l) {
         if (l.message.find(kOther) != std::string::npos) return false;
         const auto pair = ipv4_pair(l);
         return !pair || pair->first == kPeer || pair->second == kPeer;
       }},
      {"address, port and protocol", kPeer, "5353", 2, {Traffic::Udp, kPeer, kUdpPort},
       {{Traffic::Udp, kPeer, 53}, {Traffic::Udp, kOther, kUdpPort}, {Traffic::Ping, kPeer},
        {Traffic::Tcp, kPeer, kTcpPort}},
       [](const LogEntry& l) {
         return l.level == LogLevel::Udp && starts_with(l.message, "10.77.0.2 -> 10.77.0.1 | ") &&
                ends_with(l.message, "->5353");
       }},
  };
  return rows;
}

void CaptureWindowTest::sidebar_filters_narrow_the_capture_data() {
  QTest::addColumn<int>("row");
  for (std::size_t i = 0; i < filter_rows().size(); ++i) {
    QTest::newRow(filter_rows()[i].name) << static_cast<int>(i);
  }
}

void CaptureWindowTest::sidebar_filters_narrow_the_capture() {
  QFETCH(int, row);
  KAVRELO_QT_REQUIRE_ROOT();
  REQUIRE_TOOL("ping");
  const FilterRow& r = filter_rows()[static_cast<std::size_t>(row)];
  const NetnsPair& net = *net_;
  QCOMPARE(net.exec(net.b(), {"ip", "addr", "add", std::string(kOther) + "/24", "dev",
                              NetnsPair::kIfB})
               .exit_status,
           0);
  const Fd listener = listen_in(net.a(), kTcpPort);
  QVERIFY(listener.ok());
  // Typed into the sidebar as the operator does.
  QTest::keyClicks(gui_->ip_filter_entry, r.address);
  QTest::keyClicks(gui_->port_filter_entry, r.port);
  gui_->proto_filter_combo->setCurrentIndex(r.protocol);
  QCOMPARE(gui_->ip_filter_entry->text(), QString(r.address));
  QCOMPARE(gui_->port_filter_entry->text(), QString(r.port));

  QVERIFY(press_capture_button());
  const auto probe = [&] { return send_from_b(net, r.admitted_probe); };
  QVERIFY(send_until_logged(*gui_, probe, line_of(r.admitted_probe)));
  for (const Send& send : r.kept_out) QVERIFY(send_from_b(net, send));
  // Handled in order: once the probe shows again, the traffic before it has been handled.
  QVERIFY(send_until_logged(*gui_, probe, line_of(r.admitted_probe)));
  QVERIFY(wait_quiet(*gui_, 200, 5000));
  QVERIFY(press_capture_button());
  test::drain_events(*gui_);

  const Lines lines = logged(*gui_);
  QCOMPARE(q(lines.front().message), QString::fromUtf8(kStartMarker));
  QCOMPARE(q(lines.back().message), QString(kStopMarker));
  QCOMPARE(count_of(lines, is_failure), std::size_t{0});
  QVERIFY(count_of(lines, line_of(r.admitted_probe)) >= 2);
  for (const auto& line : packet_lines(lines)) QVERIFY2(r.every_line(line), line.message.c_str());
  const std::string graph = graph_against_lines(gui_->traffic().graph_snapshot(), lines);
  QVERIFY2(graph.empty(), graph.c_str());
}

void CaptureWindowTest::stop_on_a_silent_link_ends_the_capture_data() {
  QTest::addColumn<QString>("address");
  QTest::newRow("no filter") << "";
  QTest::newRow("a host that never talks") << "10.77.0.9";
}

void CaptureWindowTest::stop_on_a_silent_link_ends_the_capture() {
  QFETCH(QString, address);
  KAVRELO_QT_REQUIRE_ROOT();
  const NetnsPair& net = *net_;
  gui_->ip_filter_entry->setText(address);
  QVERIFY(press_capture_button());
  QVERIFY(wait_until([&] { return packet_sockets_in(net.a()) > 0; }, 3000));
  QTest::qWait(300);  // well inside a read that nothing will end
  QCOMPARE(threads_in(net.a()), 1);

  QElapsedTimer clock;
  clock.start();
  gui_->stop_sniffing();
  const qint64 stop_ms = clock.elapsed();
  // The stop waits at most 1 s; a capture still blocked on the quiet link would use it all.
  QVERIFY2(stop_ms < 1000, qPrintable(QString("stop_sniffing took %1 ms").arg(stop_ms)));
  QVERIFY(wait_until([&] { return threads_in(net.a()) == 0; }, 500));
  QVERIFY(wait_until([&] { return packet_sockets_in(net.a()) == 0; }, 500));
  QVERIFY(wait_quiet(*gui_, 100, 3000));
  QCOMPARE(messages(logged(*gui_)), QStringList({QString::fromUtf8(kStartMarker), kStopMarker}));
  QVERIFY(!gui_->is_running);
}

void CaptureWindowTest::quick_restart_feeds_the_model_from_the_new_capture_only_data() {
  QTest::addColumn<int>("first_protocol");  // 2 UDP, 3 ICMP; the second capture takes UDP
  QTest::addColumn<bool>("first_reads");    // stopped once it reads, or while still opening
  QTest::newRow("stopped while opening, same filter") << 2 << false;
  QTest::newRow("stopped while reading, same filter") << 2 << true;
  QTest::newRow("stopped while reading, other filter") << 3 << true;
}

void CaptureWindowTest::quick_restart_feeds_the_model_from_the_new_capture_only() {
  QFETCH(int, first_protocol);
  QFETCH(bool, first_reads);
  KAVRELO_QT_REQUIRE_ROOT();
  REQUIRE_TOOL("ping");
  const NetnsPair& net = *net_;
  const Send probe{Traffic::Udp, kPeer, 9000}, counted{Traffic::Udp, kPeer, 9001},
      ping{Traffic::Ping, kPeer};
  constexpr int kCounted = 5;

  gui_->proto_filter_combo->setCurrentIndex(first_protocol);
  QVERIFY(press_capture_button());
  if (first_reads) {
    const Send first_probe = first_protocol == 3 ? ping : probe;
    QVERIFY(send_until_logged(*gui_, [&] { return send_from_b(net, first_probe); },
                              line_of(first_probe)));
  }
  QElapsedTimer clock;
  clock.start();
  QVERIFY(press_capture_button());
  gui_->proto_filter_combo->setCurrentIndex(2);
  QVERIFY(press_capture_button());
  const qint64 restart_ms = clock.elapsed();
  QVERIFY(gui_->is_running);

  const auto probe_until_logged = [&] {
    return send_until_logged(*gui_, [&] { return send_from_b(net, probe); }, line_of(probe));
  };
  QVERIFY(probe_until_logged());
  for (int i = 0; i < kCounted; ++i) QVERIFY(send_from_b(net, counted));
  QVERIFY(send_from_b(net, ping));
  QVERIFY(probe_until_logged());
  QVERIFY(wait_quiet(*gui_, 200, 5000));
  const int capture_threads = threads_in(net.a());
  QVERIFY(press_capture_button());
  test::drain_events(*gui_);

  const Lines lines = logged(*gui_);
  const QStringList all = messages(lines);
  QCOMPARE(all.count(QString::fromUtf8(kStartMarker)), 2);
  QCOMPARE(all.count(kStopMarker), 2);
  QCOMPARE(q(lines.back().message), QString(kStopMarker));
  QCOMPARE(count_of(lines, is_failure), std::size_t{0});
  const auto second_start =
      static_cast<std::size_t>(all.lastIndexOf(QString::fromUtf8(kStartMarker)));
  QCOMPARE(q(lines[second_start - 1].message), QString(kStopMarker));
  const Lines second(lines.begin() + static_cast<std::ptrdiff_t>(second_start), lines.end());
  // A stopped capture that still fed the model would add lines twice, or ICMP lines.
  QCOMPARE(count_of(second, line_of(counted)), std::size_t{kCounted});
  for (const auto& line : packet_lines(second)) {
    QVERIFY2(line.level == LogLevel::Udp, line.message.c_str());
  }
  const std::string graph = graph_against_lines(gui_->traffic().graph_snapshot(), lines);
  QVERIFY2(graph.empty(), graph.c_str());
  QCOMPARE(capture_threads, 1);  // the stopped capture had ended, not merely gone quiet
  qInfo("stop and start again took %lld ms", static_cast<long long>(restart_ms));
}

void CaptureWindowTest::port_scan_from_the_peer_blocks_it_in_the_capturing_namespace_data() {
  QTest::addColumn<QStringList>("nmap");
  QTest::newRow("syn") << QStringList{"-sS", "-p", "1-200"};
  QTest::newRow("connect") << QStringList{"-sT", "-p", "1-200"};
  QTest::newRow("udp") << QStringList{"-sU", "-p", "1-100", "--max-retries", "0"};
}

void CaptureWindowTest::port_scan_from_the_peer_blocks_it_in_the_capturing_namespace() {
  KAVRELO_QT_REQUIRE_ROOT();
  REQUIRE_TOOL("nft");
  REQUIRE_TOOL("nmap");
  REQUIRE_TOOL("ping");
  QFETCH(QStringList, nmap);
  const NetnsPair& net = *net_;
  // The kernel paces its port-unreachable answers; a UDP scan would crawl.
  const auto paced = net.exec(net.a(), {"sysctl", "-q", "-w", "net.ipv4.icmp_ratelimit=0"});
  QVERIFY2(paced.exit_status == 0, paced.output.c_str());
  const Fd listener = listen_in(net.a(), kTcpPort);
  QVERIFY(listener.ok());
  const Send connection{Traffic::Tcp, kPeer, kTcpPort}, ping{Traffic::Ping, kPeer};
  QVERIFY2(send_from_b(net, connection), "the listener is not reachable");

  QVERIFY(press_capture_button());
  QVERIFY(send_until_logged(*gui_, [&] { return send_from_b(net, ping); }, line_of(ping)));
  // -n: no reverse name look-up, which would wait for a name server that is not there.
  std::vector<std::string> argv = {"nmap", "-n", "-T5"};
  for (const QString& arg : nmap) argv.push_back(arg.toStdString());
  argv.push_back(kTarget);
  const auto scan = net.exec(net.b(), argv, 60000);
  QVERIFY2(scan.exit_status == 0, scan.output.c_str());
  const std::string scan_alert = "ALERTA: Posible escaneo de puertos: 10.77.0.2 -> 10.77.0.1";
  const std::string block_report = "DEFENSA ACTIVA: 10.77.0.2 bloqueada automáticamente.";
  const auto is_line = [](const std::string& text) {
    return [text](const LogEntry& l) { return l.level == LogLevel::Alert && l.message == text; };
  };
  QVERIFY(wait_for(*gui_, [&](const Lines& l) { return count_of(l, is_line(block_report)) > 0; },
                   10000));
  QVERIFY(press_capture_button());
  test::drain_events(*gui_);

  const Lines lines = logged(*gui_);
  QCOMPARE(q(lines.back().message), QString(kStopMarker));
  QCOMPARE(count_of(lines, is_failure), std::size_t{0});
  QCOMPARE(count_of(lines, is_line(scan_alert)), std::size_t{1});
  QCOMPARE(count_of(lines, is_line(block_report)), std::size_t{1});
  QCOMPARE(index_of(lines, is_line(block_report)), index_of(lines, is_line(scan_alert)) + 1);
  // The scanned host itself is never cut off, whatever its answers looked like.
  const auto about_target = [](const LogEntry& l) {
    return starts_with(l.message, "DEFENSA ACTIVA: 10.77.0.1") ||
           starts_with(l.message, "DEFENSA FALLIDA");
  };
  QCOMPARE(count_of(lines, about_target), std::size_t{0});

  // The rule is in a(), where the capture thread ran the firewall tool, and nowhere else.
  const auto table = net.exec(net.a(), {"nft", "list", "table", "inet", "kavrelo"});
  QVERIFY2(table.exit_status == 0, table.output.c_str());
  QVERIFY2(table.output.find("Block_Anomaly_10.77.0.2") != std::string::npos, table.output.c_str());
  QVERIFY2(table.output.find("Block_Anomaly_10.77.0.1") == std::string::npos, table.output.c_str());
  const auto host = test::run_command({"nft", "list", "ruleset"});
  QVERIFY2(host.output.find("Block_Anomaly_10.77.0.2") == std::string::npos, host.output.c_str());
  QVERIFY2(!send_from_b(net, connection, 1000), "the peer still connects");
  QVERIFY2(!send_from_b(net, ping, 1000), "the peer still gets answers to its ping");
  // The block is on record in the store.
  test::drain_events(*gui_);
  const std::vector<BlockedIpRow> record = gui_->database().get_blocked_ips();
  QCOMPARE(record.size(), std::size_t{1});
  QCOMPARE(q(record[0].ip), QString(kPeer));
  QCOMPARE(q(record[0].reason), QStringLiteral("Posible escaneo de puertos: 10.77.0.2 -> 10.77.0.1"));
  QVERIFY(record[0].unblock_time.empty());
}

// The capturing host fetches 40 pages from a server on the peer: the server's answers reach
// 40 client ports, which alerts, but the server opened none of those flows and stays reachable.
void CaptureWindowTest::serving_requests_of_the_capturing_host_never_blocks_the_server() {
  KAVRELO_QT_REQUIRE_ROOT();
  REQUIRE_TOOL("nft");
  REQUIRE_TOOL("python3");
  const NetnsPair& net = *net_;
  const int server = net_->spawn(net.b(), {"python3", "-m", "http.server", "8080", "--bind", kPeer});
  QVERIFY(server > 0);
  const std::vector<std::string> fetch = {
      "python3", "-c",
      "import sys, time, urllib.request\n"
      "n = int(sys.argv[1])\n"
      "for attempt in range(100):\n"
      "    try:\n"
      "        urllib.request.urlopen('http://10.77.0.2:8080/', timeout=2).read(); break\n"
      "    except OSError: time.sleep(0.1)\n"
      "for i in range(n): urllib.request.urlopen('http://10.77.0.2:8080/', timeout=2).read()\n",
      "40"};
  QVERIFY(press_capture_button());
  const auto fetched = net.exec(net.a(), fetch, 60000);
  QVERIFY2(fetched.exit_status == 0, fetched.output.c_str());
  const std::string alert = "ALERTA: Posible escaneo de puertos: 10.77.0.2 -> 10.77.0.1";
  const std::string reason =
      "DEFENSA OMITIDA: 10.77.0.2 solo respondía a conexiones abiertas por 10.77.0.1.";
  const auto is_line = [](const std::string& text) {
    return [text](const LogEntry& l) { return l.level == LogLevel::Alert && l.message == text; };
  };
  QVERIFY(wait_for(*gui_, [&](const Lines& l) { return count_of(l, is_line(reason)) > 0; }, 10000));
  QVERIFY(press_capture_button());
  test::drain_events(*gui_);
  const Lines lines = logged(*gui_);
  QCOMPARE(index_of(lines, is_line(reason)), index_of(lines, is_line(alert)) + 1);
  const auto blocked = [](const LogEntry& l) { return starts_with(l.message, "DEFENSA ACTIVA"); };
  QCOMPARE(count_of(lines, blocked), std::size_t{0});
  const auto table = net.exec(net.a(), {"nft", "list", "ruleset"});
  QVERIFY2(table.output.find("Block_Anomaly_") == std::string::npos, table.output.c_str());
  // Still reachable: one more request goes through.
  std::vector<std::string> again = fetch;
  again.back() = "1";
  const auto reachable = net.exec(net.a(), again, 20000);
  QVERIFY2(reachable.exit_status == 0, reachable.output.c_str());
  QVERIFY(gui_->database().get_blocked_ips().empty());
}

// "Bloqueos activos" reads the rules back from the firewall; "Desbloquear" removes the rule,
// logs it, keeps it on record, and the peer answers again.
void CaptureWindowTest::unblocking_from_the_settings_view_lets_the_peer_in_again() {
  KAVRELO_QT_REQUIRE_ROOT();
  REQUIRE_TOOL("nft");
  REQUIRE_TOOL("nmap");
  REQUIRE_TOOL("ping");
  const NetnsPair& net = *net_;
  const Send ping{Traffic::Ping, kPeer};
  QVERIFY(press_capture_button());
  QVERIFY(send_until_logged(*gui_, [&] { return send_from_b(net, ping); }, line_of(ping)));
  const auto scan = net.exec(net.b(), {"nmap", "-n", "-sS", "-p", "1-100", "-T5", kTarget});
  QVERIFY2(scan.exit_status == 0, scan.output.c_str());
  const std::string block_report = "DEFENSA ACTIVA: 10.77.0.2 bloqueada automáticamente.";
  QVERIFY(wait_for(*gui_, [&](const Lines& l) {
    return count_of(l, [&](const LogEntry& e) { return e.message == block_report; }) > 0;
  }, 10000));
  QVERIFY2(!send_from_b(net, ping, 1000), "the peer still gets answers to its ping");

  DefencePanel* panel = gui_->defence_panel;
  QSignalSpy refreshed(panel, &DefencePanel::refreshed);
  {
    // The card's firewall calls run on threads born where the click happens.
    ThreadInNetns inside(net.a());
    QVERIFY(inside.ok());
    QTest::mouseClick(gui_->settings_btn, Qt::LeftButton);
  }
  QVERIFY(refreshed.wait(15000));
  QCOMPARE(panel->rules().size(), std::size_t{1});
  QCOMPARE(q(panel->rules()[0].ip), QString(kPeer));
  QCOMPARE(panel->unblock_buttons().size(), std::size_t{1});
  QVERIFY(panel->unblock_all_button()->isEnabled());
  {
    ThreadInNetns inside(net.a());
    QVERIFY(inside.ok());
    QTest::mouseClick(panel->unblock_buttons()[0], Qt::LeftButton);
  }
  QVERIFY(refreshed.wait(15000));
  QVERIFY(panel->rules().empty());
  QCOMPARE(panel->status_text()->text(), QStringLiteral("No hay ninguna dirección bloqueada."));
  QVERIFY(!panel->unblock_all_button()->isEnabled());
  test::drain_events(*gui_);
  const Lines lines = logged(*gui_);
  const std::string unblocked = "DEFENSA ACTIVA: 10.77.0.2 desbloqueada por el operador.";
  QCOMPARE(count_of(lines, [&](const LogEntry& l) {
             return l.level == LogLevel::Info && l.message == unblocked;
           }),
           std::size_t{1});
  const auto table = net.exec(net.a(), {"nft", "list", "ruleset"});
  QVERIFY2(table.output.find("Block_Anomaly_") == std::string::npos, table.output.c_str());
  QVERIFY2(send_from_b(net, ping, 2000), "the peer is still cut off after the unblock");
  const std::vector<BlockedIpRow> record = gui_->database().get_blocked_ips();
  QCOMPARE(record.size(), std::size_t{1});
  QVERIFY(!record[0].unblock_time.empty());
  QVERIFY(press_capture_button());
}

// The start-up check needs no capture: as root blocking can work; a state that cannot keeps
// the theme's ALERT colour through theme changes.
void CaptureWindowTest::firewall_indicator_follows_the_check_and_the_theme() {
  KAVRELO_QT_REQUIRE_ROOT();
  REQUIRE_TOOL("nft");
  QVERIFY(wait_until(
      [&] {
        QCoreApplication::processEvents();
        return gui_->fw_status_label->text() == QStringLiteral("🔥 Firewall: ACTIVO") &&
               gui_->firewall_status().ready();
      },
      10000));
  QCOMPARE(hex(text_color(gui_->fw_status_label)), QStringLiteral("#64ffda"));
  gui_->show_firewall_status({FirewallStatus::State::NoRights, "Operation not permitted"});
  QCOMPARE(gui_->fw_status_label->text(), QStringLiteral("🔥 Firewall: SIN PERMISOS"));
  for (const char* theme : {"Hacker", "Apple", "Equipo Azul"}) {
    gui_->apply_theme(theme);
    QCOMPARE(hex(text_color(gui_->fw_status_label)),
             hex(QColor(QString::fromStdString(gui_->current_palette().alert))));
  }
  gui_->show_firewall_status({FirewallStatus::State::NoTool, "nft: No such file or directory"});
  QCOMPARE(gui_->fw_status_label->text(), QStringLiteral("🔥 Firewall: NO DISPONIBLE"));
  QVERIFY(gui_->fw_status_label->toolTip().contains("nft: No such file or directory"));
}

KAVRELO_APP_TEST_MAIN(CaptureWindowTest)
#include "capture_window_test.moc"
