// The graph and statistics refresh chains of the main window, the theme change between
// captures, and the graph's double-click into the IP filter field, all through the real
// window. The model is fed from the test thread with frames built here; the captures only
// set the window running. As root each capture runs inside a namespace pair made for this
// test, with a filter nothing on its link matches, so it feeds nothing. Without root libpcap
// refuses the device and the capture thread posts the stop sequence: the tests that must run
// the event loop during a capture need root, the others keep the event loop still until
// they stop the capture themselves and drive the chain through the timers' timeout path.

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "analysis/packet_dissector.h"
#include "analysis/traffic_graph.h"
#include "app/application_gui.h"
#include "app/option_menu.h"
#include "tests/app/app_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"
#include "tests/views/draw_list_query.h"
#include "tests/traffic_graph/frame_builder.h"
#include "views/graph_view.h"
#include "views/plot_canvas.h"
#include "views/plot_draw_list.h"
#include "views/plot_transform.h"
#include "views/stats_view.h"

using namespace kavrelo;
using kavrelo::test::hex;
using kavrelo::test::NetnsPair;
using kavrelo::test::ThreadInNetns;

namespace {

constexpr int kGraphMs = 2000;
constexpr int kStatsMs = 1000;
// Default Qt timers may fire up to 5 % of their interval early or late, and report their
// remaining time accordingly.
constexpr double kTimerSlack = 0.05;

// A timer just (re)started for interval_ms, not one left running from earlier.
bool armed_for_whole(int remaining_ms, int interval_ms) {
  return remaining_ms <= interval_ms * (1 + kTimerSlack) &&
         remaining_ms > interval_ms * (1 - kTimerSlack) - 100;
}

// Long enough that restarting a timer of interval_ms visibly moves its deadline: Qt aligns
// the deadlines of such timers within the slack, so two starts closer than that may share one.
int restart_gap_ms(int interval_ms) { return static_cast<int>(2 * interval_ms * kTimerSlack) + 50; }

using kavrelo::test::items_of;

const plot::DrawList& graph_drawn(const ApplicationGUI& gui) {
  return gui.graph_view->canvas()->draw_list();
}

// The node labels of the graph as last drawn, in drawing order.
QStringList drawn_nodes(const ApplicationGUI& gui) {
  QStringList out;
  for (const auto& label : items_of<plot::Label>(graph_drawn(gui))) out << label.text;
  return out;
}

QList<QPointF> drawn_centres(const ApplicationGUI& gui) {
  QList<QPointF> out;
  for (const auto& marker : items_of<plot::Marker>(graph_drawn(gui))) out << marker.center;
  return out;
}

// Everything of the statistics chart that a refresh renews, in one comparable text.
QString chart_look(const ApplicationGUI& gui) {
  const plot::DrawList& list = gui.stats_view->stats_canvas()->draw_list();
  QString out;
  for (const auto& face : items_of<plot::FigureFace>(list)) {
    out += "face " + (face.color.alpha() == 0 ? QString("none") : hex(face.color)) + "; ";
  }
  for (const auto& title : items_of<plot::Title>(list)) {
    out += "title " + title.text + " " + hex(title.color) + "; ";
  }
  for (const auto& wedge : items_of<plot::Wedge>(list)) {
    out += QString("wedge %1-%2 %3; ").arg(wedge.theta1).arg(wedge.theta2).arg(hex(wedge.color));
  }
  for (const auto& label : items_of<plot::Label>(list)) {
    out += "label " + label.text + " " + hex(label.color) + "; ";
  }
  return out;
}

QString pps_text(const ApplicationGUI& gui) { return gui.stats_view->pps_label()->text(); }
QString total_text(const ApplicationGUI& gui) {
  return gui.stats_view->total_packets_label()->text();
}
QString total_of(int packets) { return QString("Paquetes Totales: %1").arg(packets); }

// Echo requests from src to dst, handed to the model as the capture thread would.
void feed(ApplicationGUI& gui, const char* src, const char* dst, int count = 1) {
  const test::Bytes frame = test::icmp_v4(test::ipv4(src), test::ipv4(dst), 8);
  for (int i = 0; i < count; ++i) gui.traffic().process_packet(Frame{frame, LinkType::Ethernet});
}

// Lets time pass without running the event loop: nothing posted or timed runs meanwhile.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs the event loop until the clock reads at_ms.
void wait_until_elapsed(const QElapsedTimer& clock, qint64 at_ms) {
  for (qint64 left = at_ms - clock.elapsed(); left > 0; left = at_ms - clock.elapsed()) {
    QTest::qWait(static_cast<int>(std::min<qint64>(10, left)));
  }
}

// When the double-click happens, relative to a capture.
enum class Phase { Stopped, Capturing, AfterCapture };

}  // namespace

Q_DECLARE_METATYPE(Phase)

class RefreshWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<NetnsPair> net_;  // as root only
  std::unique_ptr<test::TempDataHome> home_;
  std::unique_ptr<ApplicationGUI> gui_;

  // A capture that feeds nothing: as root from inside a() (the capture thread is born there)
  // on a port nothing uses; without root it fails on libpcap's permission error.
  bool start_capture() {
    gui_->port_filter_entry->setText(QStringLiteral("9"));
    if (!net_) {
      gui_->start_sniffing();
      return gui_->is_running;
    }
    ThreadInNetns inside(net_->a());
    if (!inside.ok()) return false;
    gui_->start_sniffing();
    return gui_->is_running;
  }

  // As the operator does it: the menu shows the name and its handler runs.
  void choose_theme(const QString& name) {
    const int index = gui_->theme_combo->findText(name);
    QVERIFY(index >= 0);
    gui_->theme_combo->setCurrentIndex(index);
    Q_EMIT gui_->theme_combo->textActivated(name);
  }

  bool graph_pending() const { return gui_->graph_refresh_remaining_ms() >= 0; }
  bool stats_pending() const { return gui_->stats_refresh_remaining_ms() >= 0; }

 private Q_SLOTS:
  void initTestCase() {
    if (test::running_as_root()) {
      net_ = std::make_unique<NetnsPair>();
      QVERIFY2(net_->ok(), net_->error().c_str());
    }
  }
  void cleanupTestCase() { net_.reset(); }
  void init() {
    home_ = std::make_unique<test::TempDataHome>();
    gui_ = std::make_unique<ApplicationGUI>();
  }
  void cleanup() {
    gui_.reset();  // stops a capture still running
    home_.reset();
  }

  void startup_and_theme_changes_draw_once_and_schedule_nothing_data();
  void startup_and_theme_changes_draw_once_and_schedule_nothing();
  void graph_chain_runs_while_capturing_and_once_after_the_stop();
  void stats_chain_runs_while_capturing_and_ends_at_the_stop();
  void new_capture_with_a_chain_pending_runs_one_chain();
  void double_click_on_a_node_fills_the_ip_filter_data();
  void double_click_on_a_node_fills_the_ip_filter();
};

void RefreshWindowTest::startup_and_theme_changes_draw_once_and_schedule_nothing_data() {
  QTest::addColumn<QString>("theme");
  QTest::addColumn<QString>("fg");
  QTest::addColumn<QString>("accent");
  QTest::newRow("Equipo Azul again") << "Equipo Azul" << "#2b2b2b" << "#61dafb";
  QTest::newRow("Hacker") << "Hacker" << "#0d0d0d" << "#00ff00";
  QTest::newRow("Apple") << "Apple" << "#ffffff" << "#007aff";
}

void RefreshWindowTest::startup_and_theme_changes_draw_once_and_schedule_nothing() {
  QFETCH(QString, theme);
  QFETCH(QString, fg);
  QFETCH(QString, accent);

  // Start-up drew the empty graph in "Equipo Azul" and scheduled nothing.
  QVERIFY(!graph_pending());
  QVERIFY(!stats_pending());
  const auto faces = items_of<plot::FigureFace>(graph_drawn(*gui_));
  QCOMPARE(faces.size(), std::size_t{1});
  QCOMPARE(hex(faces[0].color), QStringLiteral("#2b2b2b"));
  QVERIFY(drawn_nodes(*gui_).isEmpty());
  QCOMPARE(pps_text(*gui_), QStringLiteral("PPS: 0.0"));
  QCOMPARE(total_text(*gui_), total_of(0));
  const QString chart_before = chart_look(*gui_);

  feed(*gui_, "10.1.0.1", "10.1.0.2");
  feed(*gui_, "10.1.0.3", "10.1.0.2");
  choose_theme(theme);

  // The graph is drawn at once, from the model as it is now, in the new colours ...
  QCOMPARE(drawn_nodes(*gui_), QStringList({"10.1.0.1", "10.1.0.2", "10.1.0.3"}));
  QCOMPARE(hex(items_of<plot::FigureFace>(graph_drawn(*gui_)).at(0).color), fg);
  const auto titles = items_of<plot::Title>(graph_drawn(*gui_));
  QCOMPARE(titles.size(), std::size_t{1});
  QCOMPARE(titles[0].text, QStringLiteral("Grafo de Conexiones de Red"));
  QCOMPARE(hex(titles[0].color), accent);
  // ... once: no capture runs, so nothing is scheduled.
  QVERIFY(!graph_pending());
  QVERIFY(!stats_pending());
  // The statistics tab is not refreshed while stopped, although the model has two packets.
  QCOMPARE(pps_text(*gui_), QStringLiteral("PPS: 0.0"));
  QCOMPARE(total_text(*gui_), total_of(0));
  QCOMPARE(chart_look(*gui_), chart_before);

  // A further change recolours without moving any node.
  const QList<QPointF> centres = drawn_centres(*gui_);
  choose_theme(theme == "Hacker" ? "Apple" : "Hacker");
  QCOMPARE(drawn_centres(*gui_), centres);
  QVERIFY(!graph_pending());
  QCOMPARE(chart_look(*gui_), chart_before);
}

void RefreshWindowTest::graph_chain_runs_while_capturing_and_once_after_the_stop() {
  feed(*gui_, "10.2.0.1", "10.2.0.2");
  QVERIFY(start_capture());
  // The start draws at once and arms the 2000 ms redraw.
  QCOMPARE(drawn_nodes(*gui_), QStringList({"10.2.0.1", "10.2.0.2"}));
  const int armed = gui_->graph_refresh_remaining_ms();
  QVERIFY2(armed_for_whole(armed, kGraphMs), qPrintable(QString::number(armed)));

  // Each redraw during the capture (the timer's timeout path) draws and re-arms the timer
  // for a whole interval.
  for (const char* dst : {"10.2.0.3", "10.2.0.4"}) {
    feed(*gui_, "10.2.0.1", dst);
    sleep_ms(restart_gap_ms(kGraphMs));
    const int before = gui_->graph_refresh_remaining_ms();
    gui_->update_graph_visualization();
    const int after = gui_->graph_refresh_remaining_ms();
    QVERIFY(drawn_nodes(*gui_).contains(dst));
    QVERIFY2(before >= 0 && after > before && armed_for_whole(after, kGraphMs),
             qPrintable(QString("remaining %1 ms before, %2 ms after").arg(before).arg(after)));
  }

  gui_->stop_sniffing();
  QVERIFY(!gui_->is_running);
  // The stop leaves the scheduled redraw in place; it draws the final state once ...
  QVERIFY(graph_pending());
  feed(*gui_, "10.2.0.5", "10.2.0.6");
  QVERIFY(!drawn_nodes(*gui_).contains("10.2.0.5"));
  QTRY_VERIFY_WITH_TIMEOUT(!graph_pending(), 2 * kGraphMs);
  QVERIFY(drawn_nodes(*gui_).contains("10.2.0.5"));
  QVERIFY(drawn_nodes(*gui_).contains("10.2.0.6"));

  // ... and then the drawing stays as it is.
  const QStringList final_nodes = drawn_nodes(*gui_);
  feed(*gui_, "10.2.0.7", "10.2.0.8");
  QTest::qWait(static_cast<int>(kGraphMs * (1 + kTimerSlack)) + 100);
  QCOMPARE(drawn_nodes(*gui_), final_nodes);
  QVERIFY(!graph_pending());
  QVERIFY(!stats_pending());
}

void RefreshWindowTest::stats_chain_runs_while_capturing_and_ends_at_the_stop() {
  // Before the first capture the tab shows its initial texts whatever the model holds.
  QCOMPARE(pps_text(*gui_), QStringLiteral("PPS: 0.0"));
  QCOMPARE(total_text(*gui_), total_of(0));
  feed(*gui_, "10.3.0.1", "10.3.0.2", 3);
  QCOMPARE(total_text(*gui_), total_of(0));

  // The start samples at once and arms the 1000 ms refresh.
  QVERIFY(start_capture());
  QCOMPARE(total_text(*gui_), total_of(3));
  const int armed = gui_->stats_refresh_remaining_ms();
  QVERIFY2(armed_for_whole(armed, kStatsMs), qPrintable(QString::number(armed)));

  // A refresh during the capture shows the packets since the previous one as a rate, and
  // re-arms the timer.
  feed(*gui_, "10.3.0.1", "10.3.0.2", 40);
  sleep_ms(restart_gap_ms(kStatsMs));
  const int before = gui_->stats_refresh_remaining_ms();
  gui_->update_stats_display();
  QCOMPARE(total_text(*gui_), total_of(43));
  QVERIFY2(pps_text(*gui_) != "PPS: 0.0", qPrintable(pps_text(*gui_)));
  QVERIFY2(gui_->stats_refresh_remaining_ms() > before,
           qPrintable(QString("remaining %1 ms, then %2 ms")
                          .arg(before)
                          .arg(gui_->stats_refresh_remaining_ms())));
  const QString last_rate = pps_text(*gui_);
  const QString last_chart = chart_look(*gui_);
  QVERIFY2(last_chart.contains("face #2b2b2b") && last_chart.contains("wedge"),
           qPrintable(last_chart));

  gui_->stop_sniffing();
  QVERIFY(stats_pending());
  feed(*gui_, "10.3.0.1", "10.3.0.2", 5);
  // The refresh still scheduled finds the capture stopped and changes nothing: the last rate
  // stays on show, the total does not move.
  QTRY_VERIFY_WITH_TIMEOUT(!stats_pending(), 2 * kStatsMs);
  QCOMPARE(pps_text(*gui_), last_rate);
  QCOMPARE(total_text(*gui_), total_of(43));
  QCOMPARE(chart_look(*gui_), last_chart);

  // While stopped a theme change leaves the tab alone, colours included.
  choose_theme("Hacker");
  QVERIFY(!stats_pending());
  QCOMPARE(pps_text(*gui_), last_rate);
  QCOMPARE(total_text(*gui_), total_of(43));
  QCOMPARE(chart_look(*gui_), last_chart);
  QTest::qWait(static_cast<int>(kStatsMs * (1 + kTimerSlack)) + 100);
  QCOMPARE(total_text(*gui_), total_of(43));
  QVERIFY(!stats_pending());

  // The next capture's first refresh goes on from the total of all packets since start-up,
  // in the colours of the theme now in force.
  QVERIFY(start_capture());
  QCOMPARE(total_text(*gui_), total_of(48));
  const QString recoloured = chart_look(*gui_);
  QVERIFY2(recoloured.contains("face #0d0d0d") &&
               recoloured.contains(QString::fromUtf8("title Distribución de Protocolos #00ff00")),
           qPrintable(recoloured));
  gui_->stop_sniffing();
}

void RefreshWindowTest::new_capture_with_a_chain_pending_runs_one_chain() {
  KAVRELO_QT_REQUIRE_ROOT();
  feed(*gui_, "10.4.0.1", "10.4.0.2");
  QElapsedTimer clock;
  clock.start();
  QVERIFY(start_capture());
  const qint64 old_stats_due = clock.elapsed() + gui_->stats_refresh_remaining_ms();
  const qint64 old_graph_due = clock.elapsed() + gui_->graph_refresh_remaining_ms();
  gui_->stop_sniffing();
  wait_until_elapsed(clock, 600);
  // Both chains of the stopped capture are still pending when the next capture starts.
  QVERIFY(stats_pending());
  QVERIFY(graph_pending());

  QVERIFY(start_capture());
  const qint64 restart = clock.elapsed();
  // The new capture's chains are timed from its own start: the pending ones were restarted.
  const int stats_armed = gui_->stats_refresh_remaining_ms();
  const int graph_armed = gui_->graph_refresh_remaining_ms();
  QVERIFY2(armed_for_whole(stats_armed, kStatsMs) && armed_for_whole(graph_armed, kGraphMs),
           qPrintable(QString("armed for %1 and %2 ms").arg(stats_armed).arg(graph_armed)));
  const qint64 new_stats_earliest = restart + static_cast<qint64>(kStatsMs * (1 - kTimerSlack));
  const qint64 new_graph_earliest = restart + static_cast<qint64>(kGraphMs * (1 - kTimerSlack));
  const QString total = total_text(*gui_);
  const QStringList nodes = drawn_nodes(*gui_);
  feed(*gui_, "10.4.0.3", "10.4.0.4");

  // Past the stopped capture's deadlines and before the new ones, nothing samples or draws:
  // a second chain would have refreshed there.
  wait_until_elapsed(clock, old_stats_due + static_cast<qint64>(2 * kStatsMs * kTimerSlack) + 70);
  if (clock.elapsed() < new_stats_earliest) {
    QCOMPARE(total_text(*gui_), total);
  } else {
    qWarning("the event loop came back too late to watch the stopped capture's refresh");
  }
  wait_until_elapsed(clock, old_graph_due + static_cast<qint64>(2 * kGraphMs * kTimerSlack) + 70);
  if (clock.elapsed() < new_graph_earliest) {
    QCOMPARE(drawn_nodes(*gui_), nodes);
  } else {
    qWarning("the event loop came back too late to watch the stopped capture's redraw");
  }

  // The one chain goes on: the new node is drawn at its time and both timers stay armed.
  QTRY_VERIFY_WITH_TIMEOUT(drawn_nodes(*gui_).contains("10.4.0.3"), 2 * kGraphMs);
  QVERIFY(total_text(*gui_) != total);
  QVERIFY(graph_pending());
  QVERIFY(stats_pending());
  gui_->stop_sniffing();
}

void RefreshWindowTest::double_click_on_a_node_fills_the_ip_filter_data() {
  QTest::addColumn<Phase>("phase");
  QTest::addColumn<bool>("double_click");
  QTest::addColumn<double>("offset");  // layout units from the node, towards the origin
  QTest::addColumn<bool>("chosen");
  QTest::newRow("double-click on the node") << Phase::Stopped << true << 0.0 << true;
  QTest::newRow("double-click 0.06 from it") << Phase::Stopped << true << 0.06 << true;
  QTest::newRow("double-click 0.2 from every node") << Phase::Stopped << true << 0.2 << false;
  QTest::newRow("single click on the node") << Phase::Stopped << false << 0.0 << false;
  QTest::newRow("double-click during a capture") << Phase::Capturing << true << 0.0 << false;
  QTest::newRow("double-click after a capture") << Phase::AfterCapture << true << 0.0 << true;
}

void RefreshWindowTest::double_click_on_a_node_fills_the_ip_filter() {
  QFETCH(Phase, phase);
  QFETCH(bool, double_click);
  QFETCH(double, offset);
  QFETCH(bool, chosen);
  const QString previous = QStringLiteral("192.168.1.1");
  gui_->ip_filter_entry->setText(previous);
  gui_->notebook->setCurrentWidget(gui_->graph_tab);
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));

  // Two nodes: normalised, they stand at opposite points at least 2 apart.
  feed(*gui_, "10.5.0.1", "10.5.0.2");
  switch (phase) {
    case Phase::Stopped:
      choose_theme("Equipo Azul");  // a redraw lays the new nodes out
      break;
    case Phase::Capturing:
      QVERIFY(start_capture());
      break;
    case Phase::AfterCapture:
      QVERIFY(start_capture());
      gui_->stop_sniffing();
      break;
  }
  const GraphPositions* pos = gui_->graph_view->graph_pos();
  QVERIFY(pos != nullptr);
  QCOMPARE(pos->size(), std::size_t{2});
  const auto& [address, at] = (*pos)[1];
  const double length = std::hypot(at.x(), at.y());
  QVERIFY(length > 0.5);
  const QPointF target = at - at * (offset / length);

  PlotCanvas* canvas = gui_->graph_view->canvas();
  const QPoint pixel = plot::Transform(canvas->draw_list()).to_pixel(target).toPoint();
  QVERIFY(canvas->rect().contains(pixel));
  QTest::mouseClick(canvas, Qt::LeftButton, {}, pixel);
  if (double_click) QTest::mouseDClick(canvas, Qt::LeftButton, {}, pixel);

  QCOMPARE(gui_->ip_filter_entry->text(), chosen ? QString::fromStdString(address) : previous);
  if (phase == Phase::Capturing) {
    gui_->stop_sniffing();
    QCOMPARE(gui_->ip_filter_entry->text(), previous);
  }
}

KAVRELO_APP_TEST_MAIN(RefreshWindowTest)
#include "refresh_window_test.moc"
