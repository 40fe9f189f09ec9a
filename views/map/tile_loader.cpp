/*
 * Keeps ready pixmaps on the GUI thread and passes the work to a fetcher on a second thread. Calls
 * to the fetcher are posted to its event loop and run in the order posted, so a new generation
 * arrives before the lists that carry it. Images return through loaded(), which stores them by
 * address.
 */
#include "views/map/tile_loader.h"

#include <QMetaObject>

namespace kavrelo::map {

namespace {
constexpr int kMemoryTiles = 192;  // about 48 MB of 256 px tiles: a few screens' worth
}

TileLoader::TileLoader(const QString& cache_folder, const QByteArray& user_agent,
                       QObject* parent)
    : QObject(parent), fetcher_(new TileFetcher(cache_folder, user_agent)) {
  pixmaps_.setMaxCost(kMemoryTiles);
  thread_.setObjectName(QStringLiteral("map tiles"));
  // moveToThread() refuses an object with a parent, so the fetcher has none and the destructor
  // deletes it explicitly.
  fetcher_->moveToThread(&thread_);
  connect(fetcher_, &TileFetcher::tile_loaded, this, &TileLoader::loaded, Qt::QueuedConnection);
  thread_.start();
}

TileLoader::~TileLoader() {
  // The fetcher and its network objects go on their own thread.
  QMetaObject::invokeMethod(fetcher_, [fetcher = fetcher_] { delete fetcher; },
                            Qt::BlockingQueuedConnection);
  // The blocking call above needs a running event loop, so the thread may be stopped only after
  // it.
  thread_.quit();
  thread_.wait();
}

void TileLoader::set_policy(const FetchPolicy& policy) {
  QMetaObject::invokeMethod(fetcher_, [fetcher = fetcher_, policy] { fetcher->set_policy(policy); },
                            Qt::QueuedConnection);
}

void TileLoader::set_template(const QString& url_template) {
  template_ = url_template;
  ++generation_;
  // The fetcher forgets its list on a server change, so even an identical list must be sent again.
  last_wanted_.clear();
  QMetaObject::invokeMethod(
      fetcher_, [fetcher = fetcher_, generation = generation_] { fetcher->set_server(generation); },
      Qt::QueuedConnection);
}

void TileLoader::want(const std::vector<TileId>& tiles) {
  if (template_.isEmpty()) return;
  std::vector<QString> urls;
  urls.reserve(tiles.size());
  for (const TileId& tile : tiles) {
    QString url = tile_url(template_, tile);
    if (!pixmaps_.contains(url)) urls.push_back(std::move(url));
  }
  // A tile that loads or is evicted changes the list, so it is sent again then.
  if (urls == last_wanted_) return;
  last_wanted_ = urls;
  QMetaObject::invokeMethod(
      fetcher_,
      [fetcher = fetcher_, generation = generation_, urls = std::move(urls)]() mutable {
        fetcher->want(generation, std::move(urls));
      },
      Qt::QueuedConnection);
}

// The cache owns the result, and a later insert may evict it, so callers shouldn't keep the
// pointer.
const QPixmap* TileLoader::pixmap(const TileId& tile) const {
  if (template_.isEmpty()) return nullptr;
  return pixmaps_.object(tile_url(template_, tile));
}

void TileLoader::loaded(const QString& url, const QImage& image) {
  pixmaps_.insert(url, new QPixmap(QPixmap::fromImage(image)));
  Q_EMIT tile_ready();
}

}  // namespace kavrelo::map
