#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace kavrelo::map {

// How tiles are fetched: the cap on requests in flight, the transfer timeout and the back-off
// of failed tiles (first delay, doubled per failure up to the cap; a tile is given up after
// max_attempts until it leaves the view and comes back, or the tile server changes).
struct FetchPolicy {
  int max_in_flight = 6;
  int transfer_timeout_ms = 15000;
  int first_retry_ms = 2000;
  int max_retry_ms = 60000;
  int max_attempts = 5;
};

// Downloads and decodes tiles. Lives on a thread of its own (see TileLoader): the network, the
// disk cache and the decoding never run on the GUI thread. Its slots are called through queued
// invocations only; tile_loaded reaches the GUI thread queued as well.
class TileFetcher : public QObject {
  Q_OBJECT
 public:
  TileFetcher(QString cache_folder, QByteArray user_agent);
  ~TileFetcher() override;

  // On the fetcher's thread.
  void set_policy(const FetchPolicy& policy);
  // Drops every request and failure of the previous server.
  void set_server(std::uint64_t generation);
  // The tiles the view wants now, most wanted first (their addresses). Requests for other
  // tiles are cancelled.
  void want(std::uint64_t generation, std::vector<QString> urls);

 Q_SIGNALS:
  void tile_loaded(const QString& url, const QImage& image);

 private:
  struct Failure {
    int attempts = 0;
    qint64 retry_at_ms = 0;
  };
  void ensure_network();
  void pump();
  void finished(QNetworkReply* reply, const QString& url, std::uint64_t generation);
  void failed(const QString& url);

  QString cache_folder_;
  QByteArray user_agent_;
  FetchPolicy policy_;
  QNetworkAccessManager* network_ = nullptr;  // made on the fetcher's thread
  std::uint64_t generation_ = 0;
  std::vector<QString> wanted_;
  QHash<QString, QNetworkReply*> in_flight_;
  QHash<QString, Failure> failures_;
  QTimer* retry_timer_ = nullptr;
  QElapsedTimer clock_;
};

}  // namespace kavrelo::map
