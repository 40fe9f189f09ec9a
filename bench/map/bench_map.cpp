// The threat map's costs, each beside its peer from the same run:
// - 100,000 alert lines from a worker thread through the real window's event log drain with the
//   map present (tab shown), and the same lines with no database (no map), runs of the two
//   alternating: lines per second until the last line is written and has had its map step,
//   lines per second of GUI-thread CPU, and the longest event-loop stall. The lines pair
//   addresses drawn from 10,000 random public ones, as alerts repeat their sources and
//   destinations. Tiles come from a loopback server in a child process serving tiles encoded
//   before the runs, so that neither making tiles nor serving them is counted as the map's.
// - Painting the map at 1200x850 with 50 markers and 50 paths, tiles cached, beside composing
//   the same tiles alone.
// - One GeoIP look-up of ours beside libmaxminddb's own string look-up and value walk: over
//   100,000 distinct addresses (every one a walk of the tree), and over the alerts' addresses.
//   bench_map [--lines N] [--runs N] [--drain-only]
//   bench_map --serve-tiles   (the child: prints "port N", serves until its stdin closes)
#include <maxminddb.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QProcess>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/application_gui.h"
#include "app/geoip_reader.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"
#include "tests/map/map_test_support.h"
#include "views/map/slippy_map.h"
#include "stall_meter.h"

using namespace kavrelo;
using kavrelo::bench::StallMeter;

namespace {

// Public /8 blocks with many located networks; the rest of each address is random.
std::vector<std::string> public_addresses(std::size_t count) {
  static const int kFirst[] = {8,   23,  31,  45,  62,  77,  81,  91,  103, 114, 139,
                               151, 177, 185, 195, 200, 212, 217, 41,  196, 201, 210};
  std::mt19937 random(7);
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(std::to_string(kFirst[random() % std::size(kFirst)]) + "." +
                  std::to_string(random() % 256) + "." + std::to_string(random() % 256) + "." +
                  std::to_string(1 + random() % 254));
  }
  return out;
}

// The child's tile server: 64 tiles of the test's made-up world, encoded once, each request
// answered with one of them (by its x and y), from memory.
class PreparedTileServer : public QObject {
 public:
  PreparedTileServer() {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) tiles_.push_back(test::make_tile_png(3, x, y, true));
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }

 private:
  void serve(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
      const QList<QByteArray> request = buffer.left(end).split(' ');
      buffer.remove(0, end + 4);
      // /dark_all/z/x/y.png
      const QList<QByteArray> parts = request.size() > 1 ? request[1].split('/') : QList<QByteArray>();
      const int x = parts.size() >= 2 ? parts[parts.size() - 2].toInt() : 0;
      const int y = parts.size() >= 1 ? parts.back().split('.').front().toInt() : 0;
      const QByteArray& body = tiles_[std::size_t((x & 7) + 8 * (y & 7))];
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=86400\r\n"
                    "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
      socket->write(body);
      ++served_;
    }
  }

 public:
  int served() const { return served_; }

 private:

  QTcpServer server_;
  std::vector<QByteArray> tiles_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  int served_ = 0;
};

int serve_tiles(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  PreparedTileServer server;
  std::printf("port %u\n", unsigned(server.port()));
  std::fflush(stdout);
  // Each line from the parent asks how many tiles were served; the end of its input (the
  // parent's end closes the pipe) ends the child.
  std::thread([&server] {
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
      if (c != '\n') continue;
      QMetaObject::invokeMethod(&server, [&server] {
        std::printf("served %d\n", server.served());
        std::fflush(stdout);
      });
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
  }).detach();
  return app.exec();
}

// The parent's handle on the child serving tiles.
class TileServerProcess {
 public:
  TileServerProcess() {
    child_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve-tiles")});
    QByteArray line;
    while (!line.contains('\n') && child_.waitForReadyRead(60000)) line += child_.readAll();
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() != 2 || words[0] != "port") {
      std::fprintf(stderr, "the tile server did not start\n");
      std::exit(1);
    }
    base_url_ = QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(words[1]));
  }
  ~TileServerProcess() {
    child_.closeWriteChannel();
    if (!child_.waitForFinished(10000)) child_.kill();
  }
  const QString& base_url() const { return base_url_; }
  // Tiles served so far.
  int requests() {
    child_.write("\n");
    QByteArray line;
    while (!line.contains('\n') && child_.waitForReadyRead(30000)) line += child_.readAll();
    const QList<QByteArray> words = line.trimmed().split(' ');
    return words.size() == 2 && words[0] == "served" ? words[1].toInt() : 0;
  }

 private:
  QProcess child_;
  QString base_url_;
};

// CPU time of the calling thread: unlike the wall clock, barely moved by other processes
// taking the machine's cores.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct DrainFigures {
  double lines_per_second = 0;
  double lines_per_cpu_second = 0;  // of the GUI thread
  double stall_ms = 0;
  std::size_t markers = 0;
  std::uint64_t lookups = 0;
  void print(const char* name) const {
    std::printf("    %-12s %8.0f lines/s, %8.0f per GUI-thread CPU second, longest stall %5.1f ms\n",
                name, lines_per_second, lines_per_cpu_second, stall_ms);
  }
};

DrainFigures run_drain(const std::vector<std::string>& lines, bool expect_map) {
  test::TempDataHome home;
  ApplicationGUI gui;
  gui.resize(1200, 850);
  gui.show();
  if (gui.map_present() != expect_map) {
    std::fprintf(stderr, "map present: %d, expected %d\n", gui.map_present(), expect_map);
    std::exit(1);
  }
  if (gui.map_tab != nullptr) gui.notebook->setCurrentWidget(gui.map_tab);
  test::drain_events(gui);

  StallMeter stalls;
  QElapsedTimer clock;
  stalls.start();
  clock.start();
  const double cpu_start = thread_cpu_seconds();
  std::thread worker([&] {
    for (const std::string& line : lines) gui.log_alert(line);
  });
  // Done when the last line is written and settled, and the map steps that settling queued
  // (the map's step follows the store write) have run.
  while (gui.event_log().log_data_size() < lines.size() ||
         !gui.event_log().stored_id(lines.size() - 1)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QCoreApplication::processEvents();
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  const double cpu_seconds = thread_cpu_seconds() - cpu_start;
  stalls.stop();
  worker.join();
  return {double(lines.size()) / seconds, double(lines.size()) / cpu_seconds, stalls.longest_ms(),
          gui.map_markers.size(), gui.geoip() ? gui.geoip()->lookup_count() : 0};
}

// Milliseconds per frame of repainting the widget, and of composing its tiles alone.
std::pair<double, double> run_paint(const std::vector<std::string>& addresses,
                                    const GeoIpReader& reader, TileServerProcess& tiles) {
  QTemporaryDir cache;
  map::SlippyMap widget(nullptr, 8, cache.filePath("tiles"));
  widget.resize(1200, 850);
  widget.set_tile_server(tiles.base_url() + "/dark_all/{z}/{x}/{y}.png");
  widget.set_zoom(3);
  widget.set_position(30.0, 10.0);
  std::vector<map::GeoPoint> located;
  for (const std::string& address : addresses) {
    const GeoResult found = reader.lookup(address);
    if (found.status == GeoLookup::Found) {
      located.push_back({found.location.latitude, found.location.longitude});
    }
    if (located.size() == 100) break;
  }
  for (std::size_t i = 0; i < 50 && i < located.size(); ++i) {
    widget.place_marker(located[i].latitude, located[i].longitude,
                        QStringLiteral("Anomalía: 203.0.113.%1").arg(i), QColor("#FF0000"));
    widget.draw_path({located[i], located[(i + 50) % located.size()]}, QColor("#FF0000"), 2);
  }
  widget.show();
  const std::size_t needed =
      map::tiles_covering(map::project(widget.position(), 3), widget.size(), 3).size();
  const int before = tiles.requests();
  test::wait_until([&] { return std::size_t(tiles.requests() - before) >= needed; }, 30000);
  QTest::qWait(500);  // the last tiles decoded and handed over

  constexpr int kFrames = 200;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < kFrames; ++i) widget.repaint();
  const double ours = double(clock.nsecsElapsed()) / 1e6 / kFrames;
  // The floor: the same tile pixmaps composed into a widget-sized image, nothing else.
  QImage target(widget.size(), QImage::Format_ARGB32_Premultiplied);
  const QImage shot = widget.grab().toImage();
  const QPixmap tile = QPixmap::fromImage(shot.copy(0, 0, 256, 256));
  clock.restart();
  for (int i = 0; i < kFrames; ++i) {
    QPainter painter(&target);
    for (int y = 0; y < 850; y += 256)
      for (int x = 0; x < 1200; x += 256) painter.drawPixmap(x, y, tile);
  }
  const double floor = double(clock.nsecsElapsed()) / 1e6 / kFrames;
  return {ours, floor};
}

// Nanoseconds per look-up: ours, and libmaxminddb's string look-up with two value walks.
std::pair<double, double> run_lookups(const std::vector<std::string>& addresses,
                                      const GeoIpReader& reader) {
  constexpr int kRounds = 10;
  volatile double sink = 0;
  QElapsedTimer clock;
  clock.start();
  for (int round = 0; round < kRounds; ++round)
    for (const std::string& address : addresses) sink = sink + reader.lookup(address).location.latitude;
  const double ours = double(clock.nsecsElapsed()) / double(kRounds * addresses.size());

  MMDB_s* db = reader.handle();
  clock.restart();
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& address : addresses) {
      int gai = 0, error = 0;
      MMDB_lookup_result_s result = MMDB_lookup_string(db, address.c_str(), &gai, &error);
      if (gai != 0 || error != 0 || !result.found_entry) continue;
      MMDB_entry_data_s data;
      if (MMDB_get_value(&result.entry, &data, "latitude", nullptr) == MMDB_SUCCESS && data.has_data)
        sink = sink + data.float_value;
      if (MMDB_get_value(&result.entry, &data, "longitude", nullptr) == MMDB_SUCCESS && data.has_data)
        sink = sink + data.float_value;
    }
  }
  const double peer = double(clock.nsecsElapsed()) / double(kRounds * addresses.size());
  return {ours, peer};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--serve-tiles") == 0) return serve_tiles(argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::size_t count = 100000;
  // A run of 100,000 lines lasts about a tenth of a second, so one run says little on a shared
  // machine: the median of many.
  int runs = 15;
  bool drain_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) count = std::max(1ul, std::stoul(argv[i + 1]));
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--drain-only") == 0) drain_only = true;
  }
  const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(kDbIpFileName);
  QFile::remove(beside);
  if (!QFile::exists(QStringLiteral(KAVRELO_DBIP_DB))) {
    std::fprintf(stderr, "no DB-IP database at %s (scripts/setup fetches it)\n", KAVRELO_DBIP_DB);
    return 1;
  }
  QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
  TileServerProcess tiles;
  qputenv("KAVRELO_DARK_TILES", (tiles.base_url() + "/dark_all/{z}/{x}/{y}.png").toUtf8());

  constexpr std::size_t kPool = 10000;
  const std::vector<std::string> addresses = public_addresses(std::max<std::size_t>(count, 100000));
  std::mt19937 pick(11);
  std::vector<std::string> lines;
  std::vector<std::string> alert_addresses;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& from = addresses[pick() % kPool];
    const std::string& to = addresses[pick() % kPool];
    lines.push_back("ALERTA: Anomalía de volumen " + from + " -> " + to + " (1000 pkts)");
    if (alert_addresses.size() < 100000) {
      alert_addresses.push_back(from);
      alert_addresses.push_back(to);
    }
  }

  std::printf("drain: %zu alert lines of public addresses through the window's event log, "
              "%d runs without and with the map, alternating\n", count, runs);
  std::vector<double> costs, cpu_costs;
  DrainFigures best_without, best_with;
  double worst_stall_with = 0, worst_stall_without = 0;
  for (int run = 0; run < runs; ++run) {
    QFile::remove(beside);
    const DrainFigures plain = run_drain(lines, false);
    if (!QFile::link(QStringLiteral(KAVRELO_DBIP_DB), beside)) return 1;
    const DrainFigures mapped = run_drain(lines, true);
    std::printf("  run %d: the map costs %.0f %% (%.0f %% of GUI-thread CPU); %llu look-ups, "
                "%zu markers\n", run + 1, 100.0 * (1.0 - mapped.lines_per_second / plain.lines_per_second),
                100.0 * (1.0 - mapped.lines_per_cpu_second / plain.lines_per_cpu_second),
                (unsigned long long)mapped.lookups, mapped.markers);
    plain.print("without map:");
    mapped.print("with map:");
    costs.push_back(1.0 - mapped.lines_per_second / plain.lines_per_second);
    cpu_costs.push_back(1.0 - mapped.lines_per_cpu_second / plain.lines_per_cpu_second);
    if (plain.lines_per_second > best_without.lines_per_second) best_without = plain;
    if (mapped.lines_per_second > best_with.lines_per_second) best_with = mapped;
    worst_stall_without = std::max(worst_stall_without, plain.stall_ms);
    worst_stall_with = std::max(worst_stall_with, mapped.stall_ms);
  }
  const double cost = median(costs);
  std::printf("  best of each: with the map %.0f lines/s, without %.0f lines/s, ratio %.2f "
              "(the map costs %.0f %%)\n", best_with.lines_per_second,
              best_without.lines_per_second,
              best_with.lines_per_second / best_without.lines_per_second,
              100.0 * (1.0 - best_with.lines_per_second / best_without.lines_per_second));
  std::printf("  median of the runs: the map costs %.0f %% of the drain rate (target <= 20 %%), "
              "%.0f %% of GUI-thread CPU\n", 100.0 * cost, 100.0 * median(cpu_costs));
  std::printf("  longest stall: with the map %.1f ms, without %.1f ms (target <= 50 ms)\n",
              worst_stall_with, worst_stall_without);

  if (drain_only) {
    QFile::remove(beside);
    return 0;
  }
  const auto reader = GeoIpReader::open(beside.toStdString());
  const auto [paint_ms, floor_ms] = run_paint(addresses, *reader, tiles);
  std::printf("paint at 1200x850, 50 markers, 50 paths, tiles cached: %.2f ms per frame "
              "(target <= 8)\n  the same tiles composed alone: %.2f ms; ratio %.2f\n",
              paint_ms, floor_ms, paint_ms / floor_ms);

  const std::vector<std::string> distinct(addresses.begin(), addresses.begin() + 100000);
  const auto [ours_ns, peer_ns] = run_lookups(distinct, *GeoIpReader::open(beside.toStdString()));
  std::printf("look-up, 100,000 distinct addresses: %.0f ns (target <= 2000); libmaxminddb "
              "string look-up and value walk: %.0f ns; ratio %.2f\n", ours_ns, peer_ns,
              ours_ns / peer_ns);
  const auto [mix_ns, mix_peer_ns] = run_lookups(alert_addresses, *reader);
  std::printf("look-up, the alerts' addresses: %.0f ns; libmaxminddb: %.0f ns; ratio %.2f\n",
              mix_ns, mix_peer_ns, mix_ns / mix_peer_ns);
  QFile::remove(beside);

  const bool met = cost <= 0.20 && worst_stall_with <= 50 && paint_ms <= 8 && ours_ns <= 2000;
  std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
  return 0;
}
