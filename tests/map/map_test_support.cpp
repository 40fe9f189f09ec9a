/*
 * Gives the map tests a made-up world that comes out the same on each run. Tiles are painted from
 * hashed noise, so coasts depend on coordinates alone, and the stub server turns a request path
 * back into z, x and y, paints that tile and keeps the PNG for the next request of the same path.
 * Server and sockets work through signals in the thread that made them, so a test waiting for
 * tiles has to turn the event loop, which wait_until() does. Fixture databases come from a perl
 * script run as a child process.
 */
#include "tests/map/map_test_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <cmath>
#include <cstdint>

namespace kavrelo::test {

QString write_fixture_database(const QString& path, const QString& layout) {
  QProcess perl;
  perl.start(QStringLiteral("perl"),
             {QStringLiteral(KAVRELO_FIXTURE_WRITER), path, layout});
  // Also false when perl could not be started, so a machine without it ends here as well.
  if (!perl.waitForFinished(60000)) return QStringLiteral("perl did not finish");
  if (perl.exitStatus() != QProcess::NormalExit || perl.exitCode() != 0) {
    return QString::fromLocal8Bit(perl.readAllStandardError());
  }
  return {};
}

namespace {

// Value noise over the unit square, periodic east-west with the given number of cells.
double hashed(int x, int y, int octave) {
  // Unsigned arithmetic, so large products and negative coordinates wrap in a defined way. The low
  // 16 bits of the result give a value from 0 to 1, both included.
  std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u +
                    std::uint32_t(octave) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return double((h ^ (h >> 16)) & 0xffffu) / 65535.0;
}

double noise(double u, double v, int cells, int octave) {
  const double x = u * cells, y = v * cells;
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  // Smoothstep weights: flat at both ends of a cell, so no crease shows where cells meet. A
  // quarter of the way in, 0.25 becomes 0.0625 * 2.5 = 0.156.
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  // Columns wrap so that the east edge meets the west: with 5 cells, column 5 reads column 0 and
  // column -1 reads column 4. Rows do not wrap.
  const auto at = [&](int ix, int iy) { return hashed(((ix % cells) + cells) % cells, iy, octave); };
  const double top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
  const double bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
  return top + (bottom - top) * sy;
}

// Land height at a point of the world (u, v in [0, 1)), the same at every zoom level.
double height(double u, double v) {
  double sum = 0, weight = 0.5, total = 0;
  for (int octave = 0; octave < 6; ++octave) {
    // Cells double from 5 to 160 while the weight halves; dividing by the total afterwards keeps
    // the sum between 0 and 1.
    sum += weight * noise(u, v, 5 << octave, octave);
    total += weight;
    weight *= 0.5;
  }
  const double polar = std::abs(v - 0.5) * 2;  // a little less land towards the poles
  return sum / total - 0.12 * polar * polar;
}

}  // namespace

QByteArray make_tile_png(int z, int x, int y, bool dark) {
  QImage image(256, 256, QImage::Format_RGB32);
  const QColor water = dark ? QColor(0x16, 0x19, 0x1d) : QColor(0xaa, 0xd3, 0xdf);
  const QColor land = dark ? QColor(0x2c, 0x2e, 0x31) : QColor(0xf2, 0xef, 0xe9);
  const QColor high = dark ? QColor(0x34, 0x36, 0x3a) : QColor(0xd8, 0xec, 0xc6);
  const QColor coast = dark ? QColor(0x45, 0x48, 0x4d) : QColor(0x9c, 0xc0, 0xcc);
  const double size = 256.0 * std::ldexp(1.0, z);
  constexpr double kSea = 0.5;
  for (int py = 0; py < 256; ++py) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(py));
    for (int px = 0; px < 256; ++px) {
      // Pixels become fractions of the whole world, which is what keeps coasts in place across
      // zooms: pixel 128 of tile x 0 at zoom 1 (128 / 512) and pixel 0 of tile x 1 at zoom 2 (256
      // / 1024) both give 0.25.
      const double h = height((x * 256.0 + px) / size, (y * 256.0 + py) / size);
      const QColor& colour = h < kSea - 0.008 ? water
                             : h < kSea       ? coast
                             : h < kSea + 0.09 ? land
                                               : high;
      row[px] = colour.rgb();
    }
  }
  // A faint graticule every 30 degrees of longitude, as map styles draw one.
  QPainter painter(&image);
  painter.setPen(QColor(dark ? 0x24 : 0xc8, dark ? 0x27 : 0xd6, dark ? 0x2b : 0xdc));
  for (int degrees = -180; degrees < 180; degrees += 30) {
    const double gx = (degrees + 180) / 360.0 * size - x * 256.0;
    // A line on a tile border belongs to the tile on its right only: at zoom 1, longitude 0 is at
    // 256 in tile 0, which is left out, and at 0 in tile 1.
    if (gx >= 0 && gx < 256) painter.drawLine(QPointF(gx, 0), QPointF(gx, 256));
  }
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

TileServerStub::TileServerStub(Answer answer) : answer_(answer) {
  // Port 0 lets the system pick a free one; base_url() reports which.
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
      connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        buffers_.remove(socket);
        waiting_ -= unanswered_.take(socket);  // given up by the client
        socket->deleteLater();
      });
    }
  });
}

TileServerStub::~TileServerStub() {
  // The sockets go with server_, after buffers_: they must not call back into this any more.
  for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) socket->disconnect(this);
}

QString TileServerStub::base_url() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void TileServerStub::serve(QTcpSocket* socket) {
  QByteArray& buffer = buffers_[socket];
  buffer += socket->readAll();
  // A read may bring part of a request or several at once. Whole heads are taken off the front,
  // and an unfinished rest stays in the buffer for the next readyRead.
  for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
    const QByteArray head = buffer.left(end);
    buffer.remove(0, end + 4);
    const QList<QByteArray> request_line = head.split('\r').first().split(' ');
    const QString path = request_line.size() > 1 ? QString::fromLatin1(request_line[1]) : QString();
    paths_ << path;
    ++waiting_;
    most_waiting_ = std::max(most_waiting_, waiting_);
    if (answer_ == Answer::Silence) {  // this one stays waiting
      ++unanswered_[socket];
      continue;
    }
    --waiting_;
    if (answer_ == Answer::ServerError) {
      socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
      continue;
    }
    // z, x and y from either path form: /dark_all/z/x/y.png or /vt/...&x=..&y=..&z=..
    int z = 0, x = 0, y = 0;
    const QRegularExpression dark(QStringLiteral("/(\\d+)/(\\d+)/(\\d+)\\.png$"));
    const QRegularExpression street(QStringLiteral("x=(\\d+)&y=(\\d+)&z=(\\d+)"));
    bool is_dark = false;
    // The two forms order their numbers differently. A path that matches neither gets the street
    // tile 0/0/0.
    if (const auto m = dark.match(path); m.hasMatch()) {
      z = m.captured(1).toInt(), x = m.captured(2).toInt(), y = m.captured(3).toInt();
      is_dark = true;
    } else if (const auto s = street.match(path); s.hasMatch()) {
      x = s.captured(1).toInt(), y = s.captured(2).toInt(), z = s.captured(3).toInt();
    }
    auto made = made_.find(path);
    if (made == made_.end()) made = made_.insert(path, make_tile_png(z, x, y, is_dark));
    const QByteArray& body = *made;
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=86400\r\n"
                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    socket->write(body);
  }
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeout_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Asked once more, so a condition that came true in the last round of events still counts after
  // the timeout.
  return done();
}

}  // namespace kavrelo::test
