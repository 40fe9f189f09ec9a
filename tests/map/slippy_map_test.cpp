// The map widget on its own against a loopback tile server: failing servers (placeholders,
// bounded retries, a responsive event loop), the operator's panning and zooming with the world
// repeating east and west, and what it paints.

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <memory>

#include "tests/app/app_test_support.h"
#include "tests/map/map_test_support.h"
#include "views/map/slippy_map.h"

using namespace kavrelo;
using kavrelo::map::SlippyMap;
using Answer = kavrelo::test::TileServerStub::Answer;

Q_DECLARE_METATYPE(Answer)

namespace {

QString dark_template(const test::TileServerStub& server) {
  return server.base_url() + QStringLiteral("/dark_all/{z}/{x}/{y}.png");
}

bool is_red(const QColor& color) {
  return color.red() > 200 && color.green() < 60 && color.blue() < 60;
}

}  // namespace

class SlippyMapTest : public QObject {
  Q_OBJECT
  QTemporaryDir cache_;
  std::unique_ptr<SlippyMap> map_;

  void open_map(const QSize& size) {
    map_ = std::make_unique<SlippyMap>(nullptr, 8, cache_.filePath("tiles"));
    map_->resize(size);
    map_->show();
    QVERIFY(QTest::qWaitForWindowExposed(map_.get()));
  }

 private Q_SLOTS:
  void cleanup() { map_.reset(); }
  void failing_server_data();
  void failing_server();
  void tiles_that_left_the_view_are_cancelled();
  void operator_pans_and_zooms();
  void world_repeats_east_and_west();
  void paints_markers_and_paths();
};

void SlippyMapTest::failing_server_data() {
  QTest::addColumn<Answer>("answer");
  QTest::newRow("status 500") << Answer::ServerError;
  QTest::newRow("never answers") << Answer::Silence;
}

void SlippyMapTest::failing_server() {
  QFETCH(Answer, answer);
  test::TileServerStub server(answer);
  open_map(QSize(600, 400));
  map::FetchPolicy policy;
  policy.transfer_timeout_ms = 400;
  policy.first_retry_ms = 150;
  policy.max_retry_ms = 600;
  policy.max_attempts = 3;
  map_->set_fetch_policy(policy);
  map_->set_tile_server(dark_template(server));
  map_->set_position(20.0, 10.0);
  map_->set_zoom(4);
  const int tiles = int(map::tiles_covering(map::project({20.0, 10.0}, 4), map_->size(), 4).size());

  // The event loop keeps turning while tiles fail: a 20 ms timer never waits long (the bound
  // is generous: the machine may be loaded).
  QElapsedTimer beat;
  beat.start();
  qint64 longest_gap = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    longest_gap = std::max(longest_gap, beat.restart());
  });
  heartbeat.start(20);

  QVERIFY2(test::wait_until([&] { return server.paths().size() >= 3 * tiles; }, 60000),
           qPrintable(QString::number(server.paths().size())));
  QTest::qWait(1500);  // after the last attempt nothing more is asked
  QCOMPARE(server.paths().size(), 3 * tiles);
  for (const QString& path : server.paths()) QCOMPARE(server.paths().count(path), 3);
  QVERIFY(server.most_waiting() <= 6);
  QVERIFY2(longest_gap < 2000, qPrintable(QString::number(longest_gap)));

  // The placeholder grid: only its neutral colours, no tile and no message.
  const QImage shot = map_->grab().toImage();
  const QList<QColor> neutral = {QColor(0x26, 0x29, 0x2e), QColor(0x38, 0x3c, 0x42),
                                 QColor(0x2e, 0x32, 0x37)};
  for (const QPoint at : {QPoint(300, 200), QPoint(100, 90), QPoint(500, 300), QPoint(37, 311)}) {
    QVERIFY2(neutral.contains(shot.pixelColor(at)), qPrintable(shot.pixelColor(at).name()));
  }
}

void SlippyMapTest::tiles_that_left_the_view_are_cancelled() {
  // A server that never answers holds every request: only cancelling the old ones lets the
  // tiles of a new view be asked for at all.
  test::TileServerStub server(Answer::Silence);
  open_map(QSize(800, 600));
  map::FetchPolicy policy;
  policy.transfer_timeout_ms = 120000;
  map_->set_fetch_policy(policy);
  map_->set_tile_server(dark_template(server));
  map_->set_zoom(6);
  map_->set_position(40.0, -3.0);
  QVERIFY(test::wait_until([&] { return server.paths().size() >= 6; }));
  QTest::qWait(200);
  QCOMPARE(server.paths().size(), 6);  // six in flight, no more
  const QStringList first = server.paths();
  map_->set_position(-33.0, 151.0);  // the other side of the world
  QVERIFY(test::wait_until([&] { return server.paths().size() >= 12; }));
  for (const QString& path : server.paths().mid(6)) QVERIFY2(!first.contains(path), qPrintable(path));
  QVERIFY(server.most_waiting() <= 6);
}

void SlippyMapTest::operator_pans_and_zooms() {
  test::TileServerStub server;
  open_map(QSize(800, 600));
  map_->set_tile_server(dark_template(server), 6);
  map_->set_position(0.0, 0.0);
  map_->set_zoom(3);

  // Dragging 100 px to the right shows what lies west.
  QTest::mousePress(map_.get(), Qt::LeftButton, {}, QPoint(400, 300));
  QMouseEvent move(QEvent::MouseMove, QPointF(500, 300), map_->mapToGlobal(QPointF(500, 300)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(map_.get(), &move);
  QTest::mouseRelease(map_.get(), Qt::LeftButton, {}, QPoint(500, 300));
  QVERIFY(std::abs(map_->position().longitude - -100.0 / (256 * 8) * 360.0) < 1e-6);
  QVERIFY(std::abs(map_->position().latitude) < 1e-6);

  // The wheel zooms around the pointer: the place under it stays under it.
  const QPointF pointer(600, 150);
  const auto place_under = [&] {
    const QPointF centre = map::project(map_->position(), map_->zoom());
    return map::unproject(centre + pointer - QPointF(400, 300), map_->zoom());
  };
  const map::GeoPoint before = place_under();
  QWheelEvent wheel(pointer, map_->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(map_.get(), &wheel);
  QCOMPARE(map_->zoom(), 4);
  const map::GeoPoint after = place_under();
  QVERIFY(std::abs(after.latitude - before.latitude) < 1e-6);
  QVERIFY(std::abs(after.longitude - before.longitude) < 1e-6);

  QTest::mouseDClick(map_.get(), Qt::LeftButton, {}, QPoint(400, 300));
  QCOMPARE(map_->zoom(), 5);
  // Bounded by the server's maximum, and by 1.
  for (int i = 0; i < 5; ++i) QTest::mouseDClick(map_.get(), Qt::LeftButton, {}, QPoint(400, 300));
  QCOMPARE(map_->zoom(), 6);
  map_->set_zoom(40);
  QCOMPARE(map_->zoom(), 6);
  map_->set_zoom(-3);
  QCOMPARE(map_->zoom(), SlippyMap::kMinZoom);
  map_->set_zoom(6);
  map_->set_tile_server(dark_template(server), 4);  // a lower maximum takes the zoom down
  QCOMPARE(map_->zoom(), 4);
}

void SlippyMapTest::world_repeats_east_and_west() {
  test::TileServerStub server;
  open_map(QSize(800, 600));
  map_->set_tile_server(dark_template(server));
  map_->set_position(10.0, 175.0);
  map_->set_zoom(3);
  // The view straddles 180 degrees: tiles of both edges of the world, none out of range.
  QVERIFY(test::wait_until([&] {
    return server.paths().contains("/dark_all/3/7/3.png") && server.paths().contains("/dark_all/3/0/3.png");
  }));
  for (const QString& path : server.paths()) {
    const int x = path.section('/', 3, 3).toInt();
    QVERIFY2(x >= 0 && x < 8, qPrintable(path));
  }
  // Dragging three worlds west brings the same place back, longitude kept in range.
  QTest::mousePress(map_.get(), Qt::LeftButton, {}, QPoint(100, 300));
  QMouseEvent move(QEvent::MouseMove, QPointF(100 + 3 * 2048, 300), QPointF(), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(map_.get(), &move);
  QTest::mouseRelease(map_.get(), Qt::LeftButton, {}, QPoint(100, 300));
  QVERIFY(std::abs(map_->position().longitude - 175.0) < 1e-6);
  map_->set_position(10.0, 190.0);
  QVERIFY(std::abs(map_->position().longitude - -170.0) < 1e-9);
}

void SlippyMapTest::paints_markers_and_paths() {
  test::TileServerStub server;
  open_map(QSize(1200, 500));
  map_->set_tile_server(dark_template(server));
  map_->set_position(0.0, 0.0);
  map_->set_zoom(1);  // the world is 512 px wide: it shows more than twice
  map_->place_marker(30.0, 20.0, QStringLiteral("Anomalía: 192.0.2.10"), QColor("#FF0000"));
  map_->draw_path({{-10.0, -40.0}, {-10.0, 40.0}}, QColor("#FF0000"), 2);
  QVERIFY(test::wait_until([&] { return server.paths().size() >= 4; }));
  QTest::qWait(300);
  const QImage shot = map_->grab().toImage();
  const QPointF pin = map::project({30.0, 20.0}, 1) - map::project({0.0, 0.0}, 1) + QPointF(600, 250);
  for (int copy = -1; copy <= 1; ++copy) {
    const QPoint at = (pin + QPointF(copy * 512, 0)).toPoint();
    QVERIFY2(is_red(shot.pixelColor(at)), qPrintable(shot.pixelColor(at).name()));
  }
  const QPointF mid = map::project({-10.0, 0.0}, 1) - map::project({0.0, 0.0}, 1) + QPointF(600, 250);
  QVERIFY(is_red(shot.pixelColor(mid.toPoint())));
  QVERIFY(is_red(shot.pixelColor((mid + QPointF(512, 0)).toPoint())));

  map_->remove_all_paths();
  map_->remove_marker(1);
  map_->remove_marker(12345);  // unknown: ignored
  QVERIFY(map_->markers().empty() && map_->paths().empty());
  const QImage cleared = map_->grab().toImage();
  QVERIFY(!is_red(cleared.pixelColor(pin.toPoint())));
  QVERIFY(!is_red(cleared.pixelColor(mid.toPoint())));
}

KAVRELO_APP_TEST_MAIN(SlippyMapTest)
#include "slippy_map_test.moc"
