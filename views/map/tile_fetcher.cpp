/*
 * Turns the list of wanted tile addresses into a bounded number of network requests and hands back
 * decoded images. want() replaces the list and cancels what fell out of it, then pump() starts
 * requests in list order. Each request that finishes while still current leads back to pump(), and
 * the retry timer does the same once a failed tile is due, so the list drains without further
 * calls. set_server() has to run before a want() of the same generation, or that list is ignored.
 */
#include "views/map/tile_fetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <utility>

namespace kavrelo::map {

namespace {
constexpr qint64 kDiskCacheBytes = 256LL * 1024 * 1024;
}

TileFetcher::TileFetcher(QString cache_folder, QByteArray user_agent)
    : cache_folder_(std::move(cache_folder)), user_agent_(std::move(user_agent)) {
  clock_.start();
}

TileFetcher::~TileFetcher() {
  // Replies are children of the network manager; abort them quietly before it goes.
  const auto replies = in_flight_.values();
  // The map is emptied before the aborts, and the replies disconnected, because abort() emits
  // finished() at once and no handler may run on an object being destroyed.
  in_flight_.clear();
  for (QNetworkReply* reply : replies) {
    reply->disconnect(this);
    reply->abort();
  }
}

// Runs on first use rather than in the constructor: the object is built on another thread, and
// children such as the manager and the timer must be created on the thread their parent lives on.
// It makes both together, so a non-null network_ also vouches for retry_timer_.
void TileFetcher::ensure_network() {
  if (network_ != nullptr) return;
  network_ = new QNetworkAccessManager(this);
  if (!cache_folder_.isEmpty()) {
    auto* cache = new QNetworkDiskCache(network_);
    cache->setCacheDirectory(cache_folder_);
    cache->setMaximumCacheSize(kDiskCacheBytes);
    network_->setCache(cache);
  }
  retry_timer_ = new QTimer(this);
  retry_timer_->setSingleShot(true);
  connect(retry_timer_, &QTimer::timeout, this, &TileFetcher::pump);
}

void TileFetcher::set_policy(const FetchPolicy& policy) { policy_ = policy; }

void TileFetcher::set_server(std::uint64_t generation) {
  ensure_network();
  generation_ = generation;
  wanted_.clear();
  failures_.clear();
  const auto replies = in_flight_.values();
  in_flight_.clear();
  for (QNetworkReply* reply : replies) reply->abort();  // finished() finds it no longer in flight
  retry_timer_->stop();
}

void TileFetcher::want(std::uint64_t generation, std::vector<QString> urls) {
  if (generation != generation_) return;
  ensure_network();
  wanted_ = std::move(urls);
  std::vector<QNetworkReply*> cancelled;
  // Entries are erased first and aborted after the loop: abort() calls finished() synchronously,
  // which would otherwise still find the request, record a failure and re-enter pump() during the
  // iteration.
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    if (std::find(wanted_.begin(), wanted_.end(), it.key()) == wanted_.end()) {
      cancelled.push_back(it.value());
      it = in_flight_.erase(it);
    } else {
      ++it;
    }
  }
  for (QNetworkReply* reply : cancelled) reply->abort();
  // A tile that left the view starts afresh when it comes back.
  for (auto it = failures_.begin(); it != failures_.end();) {
    if (std::find(wanted_.begin(), wanted_.end(), it.key()) == wanted_.end()) {
      it = failures_.erase(it);
    } else {
      ++it;
    }
  }
  pump();
}

void TileFetcher::pump() {
  if (network_ == nullptr) return;
  const qint64 now = clock_.elapsed();
  qint64 next_retry = -1;
  for (const QString& url : wanted_) {
    // Leaving early can miss the retry times of later tiles, but the requests filling the cap call
    // pump() again as they end.
    if (int(in_flight_.size()) >= policy_.max_in_flight) break;
    if (in_flight_.contains(url)) continue;
    const auto failure = failures_.constFind(url);
    if (failure != failures_.constEnd()) {
      // A tile that is given up keeps its entry, which is what holds it back until want() or
      // set_server() removes it.
      if (failure->attempts >= policy_.max_attempts) continue;
      if (failure->retry_at_ms > now) {
        if (next_retry < 0 || failure->retry_at_ms < next_retry) next_retry = failure->retry_at_ms;
        continue;
      }
    }
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, user_agent_);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::PreferCache);
    request.setTransferTimeout(policy_.transfer_timeout_ms);
    QNetworkReply* reply = network_->get(request);
    in_flight_.insert(url, reply);
    const std::uint64_t generation = generation_;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, url, generation] { finished(reply, url, generation); });
  }
  // One timer serves all waiting tiles: it is set for the earliest, and the pump() it triggers
  // sets it for the next.
  if (next_retry >= 0) retry_timer_->start(int(std::max<qint64>(0, next_retry - now)));
}

void TileFetcher::finished(QNetworkReply* reply, const QString& url, std::uint64_t generation) {
  // The reply is still emitting its signal here, so it can't be deleted directly.
  reply->deleteLater();
  const auto it = in_flight_.find(url);
  // Comparing the pointer matters when an address was cancelled and requested again: the old reply
  // must not remove the new one's entry.
  if (it == in_flight_.end() || it.value() != reply || generation != generation_) {
    return;  // cancelled, or of a previous server
  }
  in_flight_.erase(it);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A status of 0 means the reply carried no HTTP status, so the error code alone decides.
  if (reply->error() != QNetworkReply::NoError || (status != 0 && status != 200)) {
    failed(url);
  } else {
    QImage image;
    if (image.loadFromData(reply->readAll()) && !image.isNull()) {
      failures_.remove(url);
      Q_EMIT tile_loaded(url, image);
    } else {
      failed(url);
    }
  }
  pump();
}

// With the default policy the first four failures wait 2000, 4000, 8000 and 16000 ms; the fifth
// reaches max_attempts, so its delay is never used. The shift is capped at 20 to keep it within
// the 64-bit type.
void TileFetcher::failed(const QString& url) {
  Failure& failure = failures_[url];
  ++failure.attempts;
  const qint64 delay = std::min<qint64>(
      policy_.max_retry_ms, qint64(policy_.first_retry_ms) << std::min(failure.attempts - 1, 20));
  failure.retry_at_ms = clock_.elapsed() + delay;
}

}  // namespace kavrelo::map
