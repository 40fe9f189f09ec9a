#pragma once

#include <QCache>
#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "views/map/tile_fetcher.h"
#include "views/map/tile_math.h"

namespace kavrelo::map {

class LabelGlyphs;
class TileLoader;

using MarkerHandle = std::uint64_t;

struct MapMarker {
  GeoPoint at;
  QString text;
  QColor color;
};

struct MapPath {
  std::vector<GeoPoint> points;
  QColor color;
  int width = 1;
};

// A slippy map of XYZ Web-Mercator raster tiles: markers with text, paths, a position and a
// zoom. The operator pans by dragging and zooms with the wheel (around the pointer) or a
// double-click; the world repeats east and west. Tiles are fetched and decoded in the
// background (TileLoader); while one is missing a neutral grid stands in for it, and failures
// are retried with back-off, never reported. Every operation returns at once; changes repaint
// once, at the next frame.
// Threading: GUI thread only.
class SlippyMap : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDefaultMaxZoom = 19;
  static constexpr int kMinZoom = 1;

  // cache_folder: where downloaded tiles are kept between runs (empty: memory only).
  SlippyMap(QWidget* parent, int corner_radius, const QString& cache_folder = QString());
  ~SlippyMap() override;

  // Centres the map on the point; the zoom stays.
  void set_position(double latitude, double longitude);
  // Bounded by 1 and the tile server's maximum.
  void set_zoom(int zoom);
  // Later tiles come from url_template ({z}, {x}, {y}); markers, paths, position stay.
  void set_tile_server(const QString& url_template, std::optional<int> max_zoom = std::nullopt);
  MarkerHandle place_marker(double latitude, double longitude, const QString& text,
                            const QColor& text_color);
  void remove_marker(MarkerHandle handle);  // an unknown handle is ignored
  void draw_path(const std::vector<GeoPoint>& points, const QColor& color, int width);
  void remove_all_paths();
  // The credit line painted in the bottom-right corner.
  void set_attribution(const QString& text);
  // For tests: faster retries, shorter timeouts.
  void set_fetch_policy(const FetchPolicy& policy);

  GeoPoint position() const noexcept { return centre_; }
  int zoom() const noexcept { return zoom_; }
  int max_zoom() const noexcept { return max_zoom_; }
  int corner_radius() const noexcept { return radius_; }
  const QString& tile_server() const noexcept { return template_; }
  const QString& attribution() const noexcept { return attribution_; }
  std::vector<MapMarker> markers() const;  // oldest first
  const std::vector<MapPath>& paths() const noexcept { return paths_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void schedule_repaint();
  QPointF centre_world() const;
  void zoom_around(const QPointF& pointer, int zoom);
  void paint_tiles(QPainter& painter, const QPointF& origin);
  void paint_paths(QPainter& painter, const QPointF& origin);
  void paint_markers(QPainter& painter, const QPointF& origin);
  void paint_attribution(QPainter& painter);
  void paint_corners(QPainter& painter);
  QPixmap marker_sprite(const MapMarker& marker, QPointF& pin);

  struct Sprite {
    QPixmap pixmap;
    QPointF pin;  // where the marker's point lies in the pixmap
  };
  // A sprite depends only on the marker's text and colour: a source that alerts again, on a
  // marker of its own, shows the sprite already drawn.
  struct SpriteKey {
    QString text;
    QRgb rgba;
    bool operator==(const SpriteKey&) const = default;
    friend size_t qHash(const SpriteKey& key, size_t seed = 0) noexcept {
      return qHash(key.text, seed) ^ key.rgba;
    }
  };
  // Sprites kept, the least recently painted going first; several times the markers a view
  // usually shows, so that one frame never evicts what it paints.
  static constexpr int kSpriteCacheSize = 512;

  static constexpr int kFrameMs = 33;

  int radius_;
  TileLoader* loader_;
  QTimer frame_timer_;
  QString template_;
  QString attribution_;
  GeoPoint centre_{0.0, 0.0};
  int zoom_ = 3;
  int max_zoom_ = kDefaultMaxZoom;
  std::map<MarkerHandle, MapMarker> markers_;
  QCache<SpriteKey, Sprite> sprites_{kSpriteCacheSize};  // made at the first paint needing one
  std::unique_ptr<LabelGlyphs> label_glyphs_;  // the labels' font, laid out without shaping
  MarkerHandle next_handle_ = 1;
  std::vector<MapPath> paths_;
  bool dragging_ = false;
  QPoint drag_start_;
  QPointF drag_start_centre_;
  int wheel_remainder_ = 0;
};

}  // namespace kavrelo::map
