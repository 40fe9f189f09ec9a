#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace kavrelo::test {

// Writes a GeoIP fixture database with MaxMind's writer (tests/map/write_fixture.pl); layout
// "geolite" (nested doubles) or "dbip" (flat floats). Returns an empty string on success, else
// what went wrong.
QString write_fixture_database(const QString& path, const QString& layout);

// A 256 px PNG tile that looks like a map tile: land and water of one made-up world, the same
// coasts at every zoom level, in a dark or a street style.
QByteArray make_tile_png(int z, int x, int y, bool dark);

// A loopback HTTP server standing in for a tile server. It records the path of every request,
// and answers as told: a tile PNG, status 500, or nothing at all (the connection stays open).
// Threading: the thread that made it, which must run an event loop.
class TileServerStub : public QObject {
  Q_OBJECT
 public:
  enum class Answer { Tile, ServerError, Silence };
  explicit TileServerStub(Answer answer = Answer::Tile);
  ~TileServerStub() override;

  QString base_url() const;  // http://127.0.0.1:PORT
  void set_answer(Answer answer) { answer_ = answer; }
  const QStringList& paths() const { return paths_; }
  void clear_paths() { paths_.clear(); }
  // Most requests that were waiting for their answer at the same time.
  int most_waiting() const { return most_waiting_; }

 private:
  void serve(QTcpSocket* socket);
  Answer answer_;
  QTcpServer server_;
  QStringList paths_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  QHash<QTcpSocket*, int> unanswered_;
  QHash<QString, QByteArray> made_;  // tiles by path, made once
  int waiting_ = 0;
  int most_waiting_ = 0;
};

// Waits, turning the event loop, until done() holds or timeout_ms passes; returns done().
bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000);

}  // namespace kavrelo::test
