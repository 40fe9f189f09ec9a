#include "views/map/slippy_map.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "views/map/tile_loader.h"

namespace kavrelo::map {

namespace {

const QColor kBackground(0x26, 0x29, 0x2e);   // beyond the poles, and under missing tiles
const QColor kGridLine(0x38, 0x3c, 0x42);     // tile edges of the placeholder grid
const QColor kGridFine(0x2e, 0x32, 0x37);     // quarter lines inside a placeholder tile
const QColor kPinOutline(0xff, 0xff, 0xff);
const QColor kLabelBox(16, 16, 18, 215);
const QColor kCreditBox(255, 255, 255, 200);
const QColor kCreditText(0x30, 0x30, 0x30);
constexpr int kPinRadius = 5;

QByteArray user_agent() {
  return QByteArrayLiteral("Kavrelo/" KAVRELO_VERSION " (network monitor)");
}

// The copies k (shifts by k world widths) of the span [low, high] that meet [left, right].
std::pair<int, int> copies_meeting(double low, double high, double left, double right,
                                   double world) {
  return {int(std::ceil((left - high) / world)), int(std::floor((right - low) / world))};
}

}  // namespace

SlippyMap::SlippyMap(QWidget* parent, int corner_radius, const QString& cache_folder)
    : QWidget(parent),
      radius_(corner_radius),
      loader_(new TileLoader(cache_folder, user_agent(), this)) {
  setMouseTracking(false);
  setCursor(Qt::OpenHandCursor);
  setMinimumSize(64, 64);
  connect(loader_, &TileLoader::tile_ready, this, qOverload<>(&QWidget::update));
}

SlippyMap::~SlippyMap() = default;

void SlippyMap::set_position(double latitude, double longitude) {
  centre_ = normalized({latitude, longitude});
  update();
}

void SlippyMap::set_zoom(int zoom) {
  zoom_ = std::clamp(zoom, kMinZoom, max_zoom_);
  update();
}

void SlippyMap::set_tile_server(const QString& url_template, std::optional<int> max_zoom) {
  template_ = url_template;
  max_zoom_ = std::max(kMinZoom, max_zoom.value_or(kDefaultMaxZoom));
  zoom_ = std::min(zoom_, max_zoom_);
  loader_->set_template(url_template);
  update();
}

MarkerHandle SlippyMap::place_marker(double latitude, double longitude, const QString& text,
                                     const QColor& text_color) {
  const MarkerHandle handle = next_handle_++;
  markers_.emplace(handle, MapMarker{normalized({latitude, longitude}), text, text_color});
  update();
  return handle;
}

void SlippyMap::remove_marker(MarkerHandle handle) {
  if (markers_.erase(handle) > 0) update();
}

void SlippyMap::draw_path(const std::vector<GeoPoint>& points, const QColor& color, int width) {
  paths_.push_back(MapPath{points, color, width});
  update();
}

void SlippyMap::remove_all_paths() {
  if (paths_.empty()) return;
  paths_.clear();
  update();
}

void SlippyMap::set_attribution(const QString& text) {
  attribution_ = text;
  update();
}

void SlippyMap::set_fetch_policy(const FetchPolicy& policy) { loader_->set_policy(policy); }

std::vector<MapMarker> SlippyMap::markers() const {
  std::vector<MapMarker> result;
  result.reserve(markers_.size());
  for (const auto& [handle, marker] : markers_) result.push_back(marker);
  return result;
}

QPointF SlippyMap::centre_world() const { return project(centre_, zoom_); }

void SlippyMap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()), radius_, radius_);
  painter.setClipPath(outline);
  painter.fillRect(rect(), kBackground);

  const QPointF centre = centre_world();
  const QPointF origin = centre - QPointF(width() / 2.0, height() / 2.0);
  paint_tiles(painter, origin);
  painter.setRenderHint(QPainter::Antialiasing);
  paint_paths(painter, origin);
  paint_markers(painter, origin);
  paint_attribution(painter);

  // Only queues the list for the fetcher's thread: painting never waits on the network.
  loader_->want(tiles_covering(centre, size(), zoom_));
}

void SlippyMap::paint_tiles(QPainter& painter, const QPointF& origin) {
  const int count = 1 << zoom_;
  const int x0 = int(std::floor(origin.x() / kTileSize));
  const int x1 = int(std::floor((origin.x() + width()) / kTileSize));
  const int y0 = std::max(0, int(std::floor(origin.y() / kTileSize)));
  const int y1 = std::min(count - 1, int(std::floor((origin.y() + height()) / kTileSize)));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const QPointF corner(x * double(kTileSize) - origin.x(), y * double(kTileSize) - origin.y());
      const QRectF cell(corner.toPoint(), QSizeF(kTileSize, kTileSize));
      const TileId tile{zoom_, ((x % count) + count) % count, y};
      if (const QPixmap* pixmap = loader_->pixmap(tile)) {
        painter.drawPixmap(cell.topLeft(), *pixmap);
        continue;
      }
      painter.setPen(QPen(kGridFine, 1));
      for (int i = 1; i < 4; ++i) {
        const double step = i * kTileSize / 4.0;
        painter.drawLine(QPointF(cell.left() + step, cell.top()),
                         QPointF(cell.left() + step, cell.bottom()));
        painter.drawLine(QPointF(cell.left(), cell.top() + step),
                         QPointF(cell.right(), cell.top() + step));
      }
      painter.setPen(QPen(kGridLine, 1));
      painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
  }
}

void SlippyMap::paint_paths(QPainter& painter, const QPointF& origin) {
  const double world = world_size(zoom_);
  for (const MapPath& path : paths_) {
    if (path.points.empty()) continue;
    QPolygonF line;
    line.reserve(qsizetype(path.points.size()));
    double low = 1e300, high = -1e300;
    for (const GeoPoint& point : path.points) {
      const QPointF at = project(point, zoom_) - origin;
      line << at;
      low = std::min(low, at.x());
      high = std::max(high, at.x());
    }
    painter.setPen(QPen(path.color, path.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const auto [first, last] = copies_meeting(low, high, 0.0, width(), world);
    for (int k = first; k <= last; ++k) {
      painter.drawPolyline(line.translated(k * world, 0.0));
    }
  }
}

void SlippyMap::paint_markers(QPainter& painter, const QPointF& origin) {
  const double world = world_size(zoom_);
  QFont font = this->font();
  font.setBold(true);
  font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1.0));
  painter.setFont(font);
  const QFontMetrics metrics(font);
  for (const auto& [handle, marker] : markers_) {
    const QPointF at = project(marker.at, zoom_) - origin;
    const int text_width = metrics.horizontalAdvance(marker.text);
    const auto [first, last] =
        copies_meeting(at.x() - kPinRadius, at.x() + text_width + 24, 0.0, width(), world);
    for (int k = first; k <= last; ++k) {
      const QPointF pin = at + QPointF(k * world, 0.0);
      painter.setPen(QPen(kPinOutline, 1.5));
      painter.setBrush(marker.color);
      painter.drawEllipse(pin, kPinRadius, kPinRadius);
      const QRectF box(pin.x() + kPinRadius + 4, pin.y() - metrics.height() / 2.0 - 2,
                       text_width + 10, metrics.height() + 4);
      painter.setPen(Qt::NoPen);
      painter.setBrush(kLabelBox);
      painter.drawRoundedRect(box, 3, 3);
      painter.setPen(marker.color);
      painter.drawText(box, Qt::AlignCenter, marker.text);
    }
  }
  painter.setBrush(Qt::NoBrush);
}

void SlippyMap::paint_attribution(QPainter& painter) {
  if (attribution_.isEmpty()) return;
  QFont font = this->font();
  font.setPointSizeF(std::max(6.5, font.pointSizeF() - 2.0));
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const int text_width = metrics.horizontalAdvance(attribution_);
  const QRectF box(width() - text_width - 12 - radius_ / 2.0, height() - metrics.height() - 4,
                   text_width + 12, metrics.height() + 4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kCreditBox);
  painter.drawRect(box);
  painter.setPen(kCreditText);
  painter.drawText(box, Qt::AlignCenter, attribution_);
  painter.setBrush(Qt::NoBrush);
}

void SlippyMap::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  drag_start_ = event->position().toPoint();
  drag_start_centre_ = centre_world();
  setCursor(Qt::ClosedHandCursor);
}

void SlippyMap::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  const QPointF moved = event->position() - QPointF(drag_start_);
  centre_ = normalized(unproject(drag_start_centre_ - moved, zoom_));
  update();
}

void SlippyMap::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  setCursor(Qt::OpenHandCursor);
}

void SlippyMap::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  zoom_around(event->position(), zoom_ + 1);
}

void SlippyMap::wheelEvent(QWheelEvent* event) {
  wheel_remainder_ += event->angleDelta().y();
  const int steps = wheel_remainder_ / 120;
  wheel_remainder_ -= steps * 120;
  if (steps != 0) zoom_around(event->position(), zoom_ + steps);
  event->accept();
}

void SlippyMap::zoom_around(const QPointF& pointer, int zoom) {
  zoom = std::clamp(zoom, kMinZoom, max_zoom_);
  if (zoom == zoom_) return;
  // The place under the pointer stays under it.
  const QPointF offset = pointer - QPointF(width() / 2.0, height() / 2.0);
  const GeoPoint under = unproject(centre_world() + offset, zoom_);
  const QPointF centre = project(under, zoom) - offset;
  zoom_ = zoom;
  centre_ = normalized(unproject(centre, zoom));
  update();
}

}  // namespace kavrelo::map
