#pragma once

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QThread>

#include <cstdint>
#include <vector>

#include "views/map/tile_fetcher.h"
#include "views/map/tile_math.h"

namespace kavrelo::map {

// The GUI side of tile loading: a memory cache of ready pixmaps and a TileFetcher on a
// thread of its own, which downloads (through a disk cache) and decodes. Every call returns at
// once; tile_ready is emitted on the GUI thread when a wanted tile has become ready.
// Threading: GUI thread only.
class TileLoader : public QObject {
  Q_OBJECT
 public:
  // cache_folder: the disk cache's folder (empty: no disk cache).
  TileLoader(const QString& cache_folder, const QByteArray& user_agent,
             QObject* parent = nullptr);
  ~TileLoader() override;
  TileLoader(const TileLoader&) = delete;
  TileLoader& operator=(const TileLoader&) = delete;

  void set_policy(const FetchPolicy& policy);
  // Later tiles come from this address template; ready tiles of other templates stay cached.
  void set_template(const QString& url_template);
  const QString& url_template() const noexcept { return template_; }

  // The tiles the view shows now, most wanted first: the missing ones are fetched, requests
  // for others cancelled. Repeating the same list costs nothing.
  void want(const std::vector<TileId>& tiles);
  // The ready pixmap of a tile of the current template, or nullptr.
  const QPixmap* pixmap(const TileId& tile) const;

 Q_SIGNALS:
  void tile_ready();

 private:
  void loaded(const QString& url, const QImage& image);

  QThread thread_;
  TileFetcher* fetcher_;  // lives on thread_
  QString template_;
  std::uint64_t generation_ = 0;
  std::vector<QString> last_wanted_;
  mutable QCache<QString, QPixmap> pixmaps_;
};

}  // namespace kavrelo::map
