#include "tests/map/map_test_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

namespace kavrelo::test {

QString write_fixture_database(const QString& path, const QString& layout) {
  QProcess perl;
  perl.start(QStringLiteral("perl"),
             {QStringLiteral(KAVRELO_FIXTURE_WRITER), path, layout});
  if (!perl.waitForFinished(60000)) return QStringLiteral("perl did not finish");
  if (perl.exitStatus() != QProcess::NormalExit || perl.exitCode() != 0) {
    return QString::fromLocal8Bit(perl.readAllStandardError());
  }
  return {};
}

QByteArray make_tile_png(int z, int x, int y, bool dark) {
  QImage image(256, 256, QImage::Format_RGB32);
  const QColor water = dark ? QColor(0x1d, 0x24, 0x2d) : QColor(0xaa, 0xd3, 0xdf);
  const QColor land = dark ? QColor(0x2c, 0x2f, 0x33) : QColor(0xf2, 0xef, 0xe9);
  const QColor road = dark ? QColor(0x4a, 0x4e, 0x54) : QColor(0xff, 0xd5, 0x80);
  const QColor text = dark ? QColor(0x7a, 0x80, 0x88) : QColor(0x6b, 0x6b, 0x6b);
  image.fill(water);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // A coastline that depends on the tile, so that neighbours differ.
  const int seed = (x * 73 + y * 151 + z * 31) % 97;
  QPolygonF coast;
  coast << QPointF(0, 256) << QPointF(0, 60 + seed) << QPointF(80, 40 + seed / 2)
        << QPointF(170, 90 + seed / 3) << QPointF(256, 30 + seed) << QPointF(256, 256);
  painter.setPen(Qt::NoPen);
  painter.setBrush(land);
  painter.drawPolygon(coast);
  painter.setPen(QPen(road, 3));
  painter.drawLine(QPointF(0, 200 - seed), QPointF(256, 150 + seed / 2));
  painter.drawLine(QPointF(60 + seed, 256), QPointF(120, 90));
  painter.setPen(text);
  painter.drawText(QRectF(0, 0, 256, 256), Qt::AlignCenter,
                   QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y));
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

TileServerStub::TileServerStub(Answer answer) : answer_(answer) {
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
    if (const auto m = dark.match(path); m.hasMatch()) {
      z = m.captured(1).toInt(), x = m.captured(2).toInt(), y = m.captured(3).toInt();
      is_dark = true;
    } else if (const auto s = street.match(path); s.hasMatch()) {
      x = s.captured(1).toInt(), y = s.captured(2).toInt(), z = s.captured(3).toInt();
    }
    const QByteArray body = make_tile_png(z, x, y, is_dark);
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
  return done();
}

}  // namespace kavrelo::test
