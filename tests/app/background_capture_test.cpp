// Background mode while a capture runs, through the real window (offscreen, the tray said to
// be there), in a network namespace pair made for each test: the capture goes on while the
// window is hidden and "Mostrar" shows what came meanwhile; "Salir" during a flood stores
// every line that was queued; and a capture held inside a slow firewall call holds up
// neither the close request nor "Salir". As root only (namespaces, live capture).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/traffic_graph.h"
#include "app/application_gui.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"
#include "tests/views/draw_list_query.h"
#include "views/graph_view.h"
#include "views/plot_canvas.h"

using namespace kavrelo;
using kavrelo::test::NetnsPair;
using kavrelo::test::ThreadInNetns;

namespace {

const char* const kStopMarker = ">>> CAPTURA DETENIDA <<<";
const char* const kPeer = NetnsPair::kAddrB;    // 10.77.0.2
const char* const kLatePeer = "10.77.0.3";      // talks only while the window is hidden
const char* const kTarget = NetnsPair::kAddrA;  // 10.77.0.1

std::size_t count_lines(const ApplicationGUI& gui, const std::function<bool(const LogEntry&)>& match) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < gui.event_log().log_data_size(); ++i) {
    if (match(gui.event_log().log_data(i))) ++count;
  }
  return count;
}

std::function<bool(const LogEntry&)> udp_from(const std::string& from) {
  return [head = from + " -> " + kTarget + " | Puerto UDP: "](const LogEntry& line) {
    return line.level == LogLevel::Udp && line.message.rfind(head, 0) == 0;
  };
}

std::function<bool(const LogEntry&)> message_is(const std::string& text) {
  return [text](const LogEntry& line) { return line.message == text; };
}

// Datagrams from an address of b() to a(), one per port, on one socket made in b().
class Sender {
 public:
  Sender(const std::string& ns, const char* from) {
    ThreadInNetns inside(ns);
    if (!inside.ok()) return;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Sender() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool send(int port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, kTarget, &to.sin_addr);
    return ::sendto(fd_, "kavrelo", 7, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 7;
  }

 private:
  int fd_ = -1;
};

QStringList drawn_nodes(const ApplicationGUI& gui) {
  QStringList out;
  for (const auto& label : test::items_of<plot::Label>(gui.graph_view->canvas()->draw_list())) {
    out << label.text;
  }
  return out;
}

std::uint64_t edge_weight(const GraphSnapshot& graph, const std::string& src, const std::string& dst) {
  for (const auto& edge : graph.edges) {
    if (graph.nodes[edge.src] == src && graph.nodes[edge.dst] == dst) return edge.weight;
  }
  return 0;
}

// A firewall tool that blocks until the test lets it go: a script bound over the real "nft"
// in a mount namespace of the test's own (unshared by this thread, and so inherited by the
// capture thread it starts and the tool runs it spawns), which marks that it has started and
// waits for the release file. Any nft call, listing or adding, is held.
class HeldFirewallTool {
 public:
  HeldFirewallTool() {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
      if (QFile::exists(QString(dir) + "/nft")) {
        target_ = std::string(dir) + "/nft";
        break;
      }
    }
    if (target_.empty()) {
      error_ = "nft is not installed";
      return;
    }
    const QString script = dir_.filePath("nft");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QString("#!/bin/sh\n: > '%1'\nwhile [ ! -e '%2' ]; do sleep 0.02; done\nexit 0\n")
                   .arg(started_path(), release_path())
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(script.toLocal8Bit().constData(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::string("mount namespace: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~HeldFirewallTool() {
    release();
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  HeldFirewallTool(const HeldFirewallTool&) = delete;
  HeldFirewallTool& operator=(const HeldFirewallTool&) = delete;
  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  bool started() const { return QFile::exists(started_path()); }
  void release() {
    QFile file(release_path());
    if (file.open(QIODevice::WriteOnly)) file.close();
  }

 private:
  QString started_path() const { return dir_.filePath("started"); }
  QString release_path() const { return dir_.filePath("release"); }
  QTemporaryDir dir_;
  std::string target_, error_;
  bool mounted_ = false;
};

// Counts turns of the event loop: a 10 ms timer that only fires while the loop runs.
class LoopTicks {
 public:
  LoopTicks() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { ++ticks_; });
    timer_.start();
  }
  int ticks() const { return ticks_; }

 private:
  QTimer timer_;
  int ticks_ = 0;
};

}  // namespace

class BackgroundCaptureTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDataHome> home_;
  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<ApplicationGUI> gui_;
  std::optional<int> exit_status_;

  bool start_capture_in_a() {
    ThreadInNetns inside(net_->a());
    if (!inside.ok()) return false;
    QTest::mouseClick(gui_->capture_button, Qt::LeftButton);
    return gui_->is_running;
  }

  // Sends until the capture shows a datagram: from then on it reads.
  bool until_capturing(const Sender& sender) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
      if (!sender.send(7000)) return false;
      QTest::qWait(100);
      test::drain_events(*gui_);
      if (count_lines(*gui_, udp_from(kPeer)) > 0) return true;
    }
    return false;
  }

  void choose(const QString& text) {
    QVERIFY(gui_->tray_icon != nullptr);
    for (QAction* action : gui_->tray_icon->contextMenu()->actions()) {
      if (action->text() == text) action->trigger();
    }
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
    gui_->set_tray_probe([] { return true; });
    exit_status_.reset();
    gui_->set_process_end([this](int status) { exit_status_ = status; });
    gui_->show();
  }
  void cleanup() {
    gui_.reset();
    net_.reset();
    home_.reset();
  }

  void capture_goes_on_while_hidden_and_mostrar_shows_it();
  void salir_during_a_flood_stores_every_queued_line();
  void slow_firewall_call_holds_up_neither_close_nor_salir_data();
  void slow_firewall_call_holds_up_neither_close_nor_salir();
};

void BackgroundCaptureTest::capture_goes_on_while_hidden_and_mostrar_shows_it() {
  KAVRELO_QT_REQUIRE_ROOT();
  const NetnsPair& net = *net_;
  QCOMPARE(net.exec(net.b(), {"ip", "addr", "add", std::string(kLatePeer) + "/24", "dev",
                              NetnsPair::kIfB})
               .exit_status,
           0);
  const Sender peer(net.b(), kPeer), late(net.b(), kLatePeer);
  QVERIFY(peer.ok() && late.ok());
  gui_->notebook->setCurrentIndex(1);  // the graph tab
  QVERIFY(start_capture_in_a());
  QVERIFY(until_capturing(peer));
  QVERIFY(!drawn_nodes(*gui_).contains(kLatePeer));

  gui_->close();
  QVERIFY(!gui_->isVisible());
  QVERIFY(gui_->is_running);
  constexpr int kLate = 25;
  for (int i = 0; i < kLate; ++i) QVERIFY(late.send(9000 + i));
  // Logged, stored and drawn while hidden.
  QTRY_COMPARE_WITH_TIMEOUT(count_lines(*gui_, udp_from(kLatePeer)), std::size_t{kLate}, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(drawn_nodes(*gui_).contains(kLatePeer), 10000);
  QVERIFY(!gui_->isVisible());

  choose("Mostrar");
  QTRY_VERIFY(gui_->isVisible());
  QCOMPARE(gui_->notebook->currentIndex(), 1);
  QVERIFY(gui_->is_running);
  QVERIFY(drawn_nodes(*gui_).contains(kLatePeer));
  QCOMPARE(edge_weight(gui_->traffic().graph_snapshot(), kLatePeer, kTarget),
           std::uint64_t{kLate});
  const LogLines& view = gui_->event_log().lines();
  bool shown = false;
  for (std::size_t i = 0; i < view.size(); ++i) {
    shown = shown || view[i].message.rfind(std::string(kLatePeer) + " -> ", 0) == 0;
  }
  QVERIFY(shown);
  QCOMPARE(count_lines(*gui_, message_is(kStopMarker)), std::size_t{0});
  QVERIFY(!exit_status_);
}

void BackgroundCaptureTest::salir_during_a_flood_stores_every_queued_line() {
  KAVRELO_QT_REQUIRE_ROOT();
  const NetnsPair& net = *net_;
  const Sender peer(net.b(), kPeer);
  QVERIFY(peer.ok());
  QVERIFY(start_capture_in_a());
  QVERIFY(until_capturing(peer));
  gui_->close();

  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    for (int i = 0; flooding; ++i) peer.send(10000 + i % 50000);
  });
  // Until the flood shows in the log, with lines still waiting for their drain.
  QTRY_VERIFY_WITH_TIMEOUT(count_lines(*gui_, udp_from(kPeer)) > 2000, 20000);
  QTest::qWait(200);
  const std::size_t queued_at_salir =
      gui_->event_log().log_data_size() + gui_->event_log().queued();
  QElapsedTimer clock;
  clock.start();
  choose("Salir");
  QTRY_VERIFY_WITH_TIMEOUT(exit_status_.has_value(), 20000);
  const qint64 quit_ms = clock.elapsed();
  flooding = false;
  flood.join();

  QCOMPARE(*exit_status_, 0);
  QVERIFY(!gui_->is_running);
  QVERIFY(!gui_->isVisible());
  // Nothing left behind: every line queued before "Salir", and the ones the capture added
  // while it ended, are shown and stored.
  QCOMPARE(gui_->event_log().queued(), std::size_t{0});
  const std::size_t logged = gui_->event_log().log_data_size();
  QVERIFY2(logged >= queued_at_salir, qPrintable(QString("%1 < %2").arg(logged).arg(queued_at_salir)));
  const auto rows = gui_->database().get_logs(static_cast<int>(logged) + 1000);
  QCOMPARE(rows.size(), logged);
  QCOMPARE(rows.front().message, gui_->event_log().log_data(logged - 1).message);
  QCOMPARE(count_lines(*gui_, message_is(kStopMarker)), std::size_t{0});
  qInfo("Salir took %lld ms with %zu lines queued or shown", static_cast<long long>(quit_ms),
        queued_at_salir);
}

void BackgroundCaptureTest::slow_firewall_call_holds_up_neither_close_nor_salir_data() {
  QTest::addColumn<bool>("salir");
  QTest::newRow("close, then the call ends while hidden") << false;
  QTest::newRow("Salir while the call still runs") << true;
}

void BackgroundCaptureTest::slow_firewall_call_holds_up_neither_close_nor_salir() {
  QFETCH(bool, salir);
  KAVRELO_QT_REQUIRE_ROOT();
  const NetnsPair& net = *net_;
  HeldFirewallTool tool;
  QVERIFY2(tool.ok(), tool.error().c_str());
  const Sender peer(net.b(), kPeer);
  QVERIFY(peer.ok());
  QVERIFY(start_capture_in_a());
  QVERIFY(until_capturing(peer));
  // Datagrams to many ports: a port scan, whose block holds the capture thread in the tool.
  for (int port = 20000; port < 20040; ++port) QVERIFY(peer.send(port));
  QTRY_VERIFY_WITH_TIMEOUT(tool.started(), 10000);

  const LoopTicks ticks;
  QElapsedTimer clock;
  clock.start();
  gui_->close();
  const qint64 close_ms = clock.elapsed();
  QVERIFY(!gui_->isVisible());
  QVERIFY2(close_ms < 1000, qPrintable(QString("the close took %1 ms").arg(close_ms)));
  // The capture's report of the block, whatever the tool's answer.
  const auto block_report = [](const LogEntry& line) {
    return line.message.rfind("DEFENSA ACTIVA: 10.77.0.2", 0) == 0 ||
           line.message.rfind("DEFENSA FALLIDA: 10.77.0.2", 0) == 0;
  };

  if (!salir) {
    QTest::qWait(500);
    QVERIFY2(ticks.ticks() >= 10, qPrintable(QString("%1 turns").arg(ticks.ticks())));
    QCOMPARE(count_lines(*gui_, block_report), std::size_t{0});
    tool.release();
    QTRY_COMPARE_WITH_TIMEOUT(count_lines(*gui_, block_report), std::size_t{1}, 10000);
    choose("Mostrar");
    QTRY_VERIFY(gui_->isVisible());
    QVERIFY(gui_->is_running);
    QVERIFY(!exit_status_);
    return;
  }
  clock.restart();
  choose("Salir");
  QTRY_VERIFY_WITH_TIMEOUT(exit_status_.has_value(), 20000);
  const qint64 quit_ms = clock.elapsed();
  // Ended within its own bound while the tool still ran; the event loop kept turning.
  QCOMPARE(*exit_status_, 0);
  QVERIFY2(quit_ms < ApplicationGUI::kQuitDrainBound.count() + 2000,
           qPrintable(QString("Salir took %1 ms").arg(quit_ms)));
  QVERIFY2(ticks.ticks() >= 10, qPrintable(QString("%1 turns").arg(ticks.ticks())));
  QCOMPARE(gui_->event_log().queued(), std::size_t{0});
  QCOMPARE(gui_->database().get_logs(1000000).size(), gui_->event_log().log_data_size());
  QCOMPARE(count_lines(*gui_, message_is(kStopMarker)), std::size_t{0});
  tool.release();  // the capture thread finishes its packet; the window can go
}

KAVRELO_APP_TEST_MAIN(BackgroundCaptureTest)
#include "background_capture_test.moc"
