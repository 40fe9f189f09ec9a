/*
 * Draws a tile map that can be dragged and zoomed and repeats sideways, with paths, markers and a
 * credit text on top. The view is centre_, a geographic point, and zoom_; each paint projects the
 * centre to world pixels and derives the world position of the widget's top-left corner, which the
 * tile, path and marker steps subtract to get widget coordinates. Setters store their value and
 * ask for a paint through the frame timer, while dragging and zooming call update directly. Each
 * paint ends by telling loader_ which tiles it wants, and a tile that arrives schedules another
 * paint.
 */
#include "views/map/slippy_map.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

#include "views/map/label_glyphs.h"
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
  // KAVRELO_VERSION has to be a string literal, since the pieces are joined at compile time.
  return QByteArrayLiteral("Kavrelo/" KAVRELO_VERSION " (network monitor)");
}

// The copies k (shifts by k world widths) of the span [low, high] that meet [left, right].
std::pair<int, int> copies_meeting(double low, double high, double left, double right,
                                   double world) {
  // With a world of 256, the span [-10, 20] and the view [0, 600], k runs from 0 to 2. If no copy
  // meets the view, the first number exceeds the second and the callers' loops do not run.
  return {int(std::ceil((left - high) / world)), int(std::floor((right - low) / world))};
}

}  // namespace

SlippyMap::SlippyMap(QWidget* parent, int corner_radius, const QString& cache_folder)
    : QWidget(parent),
      radius_(corner_radius),
      loader_(new TileLoader(cache_folder, user_agent(), this)) {
  // Without tracking, move events come only while a button is held, which is all that dragging
  // needs.
  setMouseTracking(false);
  setCursor(Qt::OpenHandCursor);
  setMinimumSize(64, 64);
  // Tiles often arrive in bursts; going through the frame timer merges them into one paint.
  connect(loader_, &TileLoader::tile_ready, this, &SlippyMap::schedule_repaint);
  frame_timer_.setSingleShot(true);
  frame_timer_.setInterval(kFrameMs);
  connect(&frame_timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// A running timer is left alone: restarting it at each change would put the paint off for as long
// as changes keep coming.
void SlippyMap::schedule_repaint() {
  // Changes by the program (a drain may bring thousands) repaint once per frame; the
  // operator's own dragging and zooming repaint at once.
  if (!frame_timer_.isActive()) frame_timer_.start();
}

// Defined where LabelGlyphs is complete, as deleting it through label_glyphs_ requires.
SlippyMap::~SlippyMap() = default;

void SlippyMap::set_position(double latitude, double longitude) {
  centre_ = normalized({latitude, longitude});
  schedule_repaint();
}

void SlippyMap::set_zoom(int zoom) {
  zoom_ = std::clamp(zoom, kMinZoom, max_zoom_);
  schedule_repaint();
}

void SlippyMap::set_tile_server(const QString& url_template, std::optional<int> max_zoom) {
  template_ = url_template;
  // Never below kMinZoom, because std::clamp in set_zoom and zoom_around needs ordered bounds. The
  // current zoom is then lowered if the new server does not reach it.
  max_zoom_ = std::max(kMinZoom, max_zoom.value_or(kDefaultMaxZoom));
  zoom_ = std::min(zoom_, max_zoom_);
  loader_->set_template(url_template);
  schedule_repaint();
}

MarkerHandle SlippyMap::place_marker(double latitude, double longitude, const QString& text,
                                     const QColor& text_color) {
  // Handles count up, so a removed marker's handle is not given to the next one.
  const MarkerHandle handle = next_handle_++;
  markers_.emplace(handle, MapMarker{normalized({latitude, longitude}), text, text_color});
  schedule_repaint();
  return handle;
}

void SlippyMap::remove_marker(MarkerHandle handle) {
  // An unknown or already removed handle changes nothing and costs no repaint.
  if (markers_.erase(handle) > 0) schedule_repaint();
}

// The points are kept as given, unlike a marker's position, which goes through normalized.
void SlippyMap::draw_path(const std::vector<GeoPoint>& points, const QColor& color, int width) {
  paths_.push_back(MapPath{points, color, width});
  schedule_repaint();
}

void SlippyMap::remove_all_paths() {
  if (paths_.empty()) return;
  paths_.clear();
  schedule_repaint();
}

void SlippyMap::set_attribution(const QString& text) {
  attribution_ = text;
  schedule_repaint();
}

void SlippyMap::set_fetch_policy(const FetchPolicy& policy) { loader_->set_policy(policy); }

std::vector<MapMarker> SlippyMap::markers() const {
  std::vector<MapMarker> result;
  result.reserve(markers_.size());
  for (const auto& [handle, marker] : markers_) result.push_back(marker);
  return result;
}

// In pixels of the current zoom, so a value kept across a change of zoom_ no longer fits.
QPointF SlippyMap::centre_world() const { return project(centre_, zoom_); }

// The order is the stacking: tiles, paths, markers, credit, and the corners last so that they
// cover all of these. Antialiasing is switched on only after the tiles.
void SlippyMap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);

  const QPointF centre = centre_world();
  // For a centre at (1000, 500) in a 400 by 300 widget the origin is (800, 350), and a world point
  // is drawn at its position minus that.
  const QPointF origin = centre - QPointF(width() / 2.0, height() / 2.0);
  paint_tiles(painter, origin);
  painter.setRenderHint(QPainter::Antialiasing);
  paint_paths(painter, origin);
  paint_markers(painter, origin);
  paint_attribution(painter);
  paint_corners(painter);

  // Only queues the list for the fetcher's thread: painting never waits on the network.
  loader_->want(tiles_covering(centre, size(), zoom_));
}

void SlippyMap::paint_corners(QPainter& painter) {
  if (radius_ <= 0) return;
  // What lies outside the rounded outline shows the parent's background. Painted over the map
  // rather than clipping it: a clip path would put every tile on the slow path.
  QPainterPath outside;
  outside.addRect(QRectF(rect()));
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()), radius_, radius_);
  outside = outside.subtracted(outline);
  const QWidget* parent = parentWidget();
  painter.setPen(Qt::NoPen);
  // Without a parent the widget's own window colour fills the corners.
  painter.setBrush(parent != nullptr ? parent->palette().color(parent->backgroundRole())
                                     : palette().color(QPalette::Window));
  painter.drawPath(outside);
  painter.setBrush(Qt::NoBrush);
}

void SlippyMap::paint_tiles(QPainter& painter, const QPointF& origin) {
  // The world is 2^zoom tiles wide and high.
  const int count = 1 << zoom_;
  // Rounded down, not towards zero: with the origin half a tile left of the world, the first
  // column is -1, and truncating to 0 would leave a bare strip at the left.
  const int x0 = int(std::floor(origin.x() / kTileSize));
  const int x1 = int(std::floor((origin.x() + width()) / kTileSize));
  // Rows are clamped because the map does not repeat vertically; beyond the poles the background
  // stays.
  const int y0 = std::max(0, int(std::floor(origin.y() / kTileSize)));
  const int y1 = std::min(count - 1, int(std::floor((origin.y() + height()) / kTileSize)));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const QPointF corner(x * double(kTileSize) - origin.x(), y * double(kTileSize) - origin.y());
      const QRectF cell(corner.toPoint(), QSizeF(kTileSize, kTileSize));
      // Columns wrap around the world, and the added count corrects C++'s negative remainder: at
      // zoom 2 there are 4 columns, and column -1 becomes 3.
      const TileId tile{zoom_, ((x % count) + count) % count, y};
      // Null means that the tile cannot be drawn now, and a grid takes its place.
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
      // A one-pixel outline reaches one pixel past the rectangle's size, so it is shrunk to stay
      // within its cell.
      painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
  }
}

void SlippyMap::paint_paths(QPainter& painter, const QPointF& origin) {
  const double world = world_size(zoom_);
  std::vector<QLineF> segments;
  for (const MapPath& path : paths_) {
    if (path.points.size() < 2) continue;
    // The vector is shared by all paths to reuse its memory, so each path starts by emptying it.
    segments.clear();
    // Start values that the first segment replaces; there is one, as shorter paths were skipped.
    double low = 1e300, high = -1e300;
    QPointF previous = project(path.points.front(), zoom_) - origin;
    for (std::size_t i = 1; i < path.points.size(); ++i) {
      const QPointF at = project(path.points[i], zoom_) - origin;
      segments.emplace_back(previous, at);
      low = std::min({low, previous.x(), at.x()});
      high = std::max({high, previous.x(), at.x()});
      previous = at;
    }
    // Separate segments with a cosmetic pen: a polyline, or round caps, goes through the
    // general stroker, tens of times slower for the same look at these widths.
    QPen pen(path.color, path.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    // The span is already relative to the origin, so the view is simply 0 to width().
    const auto [first, last] = copies_meeting(low, high, 0.0, width(), world);
    for (int k = first; k <= last; ++k) {
      const QPointF shift(k * world, 0.0);
      for (const QLineF& segment : segments) painter.drawLine(segment.translated(shift));
    }
  }
}

// A marker's look, drawn once and kept: its pin at `pin` and its label to the right.
QPixmap SlippyMap::marker_sprite(const MapMarker& marker, QPointF& pin) {
  QFont font = this->font();
  font.setBold(true);
  // A font sized in pixels reports a point size of -1, and the lower bound of 7 covers that case
  // too.
  font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1.0));
  // The glyph table belongs to one font, so it is kept while the font stays the same and made anew
  // otherwise.
  if (!label_glyphs_ || label_glyphs_->font() != font) {
    label_glyphs_ = std::make_unique<LabelGlyphs>(font);
  }
  const QFontMetricsF metrics(font);
  QGlyphRun glyphs;
  qreal text_width = 0;
  const bool laid_out = label_glyphs_->layout(marker.text, glyphs, text_width);
  // drawText will shape this text, so its width has to come from the font metrics instead.
  if (!laid_out) text_width = metrics.horizontalAdvance(marker.text);
  const double box_height = metrics.height() + 4;
  // The width matches the drawing below: the pin's centre is at 7, the box starts at 16 and is
  // text_width + 10 wide, so a text of 40 pixels ends at 66, which is 10 + 6 + 40 + 10.
  const QSizeF size(2 * kPinRadius + 6 + text_width + 10, std::max(box_height, 2.0 * kPinRadius + 4));
  const qreal ratio = devicePixelRatioF();
  // The pixmap is sized in device pixels, with 2 to spare for rounding: 66 at ratio 2 gives 134.
  // Its ratio is set before painting, so that the code below can draw in logical units.
  QPixmap sprite((size * ratio).toSize() + QSize(2, 2));
  sprite.setDevicePixelRatio(ratio);
  sprite.fill(Qt::transparent);
  // The 2 pixels beyond the radius leave room for the outline, half of which lies outside the
  // circle.
  pin = QPointF(kPinRadius + 2, size.height() / 2.0);
  QPainter painter(&sprite);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kPinOutline, 1.5));
  painter.setBrush(marker.color);
  painter.drawEllipse(pin, kPinRadius, kPinRadius);
  const QRectF box(pin.x() + kPinRadius + 4, pin.y() - box_height / 2.0, text_width + 10, box_height);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kLabelBox);
  painter.drawRoundedRect(box, 3, 3);
  painter.setPen(marker.color);
  if (laid_out) {
    // Where centring the text in the box puts its baseline.
    const qreal baseline = box.top() + (box.height() - metrics.ascent() - metrics.descent()) / 2.0 +
                           metrics.ascent();
    // 5 is half of the 10 pixels by which the box is wider than the text.
    painter.drawGlyphRun(QPointF(box.left() + 5, baseline), glyphs);
  } else {
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, marker.text);
  }
  return sprite;
}

void SlippyMap::paint_markers(QPainter& painter, const QPointF& origin) {
  const double world = world_size(zoom_);
  for (const auto& [handle, marker] : markers_) {
    // Valid until the next insert, which comes only with the next marker.
    const SpriteKey key{marker.text, marker.color.rgba()};
    // Markers with the same text and colour share one sprite, wherever they stand.
    const Sprite* sprite = sprites_.object(key);
    if (sprite == nullptr) {
      auto made = std::make_unique<Sprite>();
      made->pixmap = marker_sprite(marker, made->pin);
      // The pointer is taken before the cache becomes the owner, since release empties made.
      sprite = made.get();
      sprites_.insert(key, made.release());
    }
    const QPointF at = project(marker.at, zoom_) - origin;
    // The logical width, not the pixmap's own, which is larger on a high-density screen.
    const double sprite_width = sprite->pixmap.deviceIndependentSize().width();
    const auto [first, last] = copies_meeting(at.x() - sprite->pin.x(), at.x() + sprite_width,
                                              0.0, width(), world);
    for (int k = first; k <= last; ++k) {
      // Subtracting the pin's position puts the pin, not the sprite's corner, on the marked place.
      painter.drawPixmap(at + QPointF(k * world, 0.0) - sprite->pin, sprite->pixmap);
    }
  }
}

void SlippyMap::paint_attribution(QPainter& painter) {
  if (attribution_.isEmpty()) return;
  QFont font = this->font();
  font.setPointSizeF(std::max(6.5, font.pointSizeF() - 2.0));
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const int text_width = metrics.horizontalAdvance(attribution_);
  // Half the corner radius keeps the text away from the rounded corner: with width 400, radius 12
  // and a text of 100, the box runs from 282 to 394.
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
  // Moves are measured from this start and not from the previous event, so rounding does not add
  // up during a long drag.
  drag_start_centre_ = centre_world();
  setCursor(Qt::ClosedHandCursor);
}

void SlippyMap::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  const QPointF moved = event->position() - QPointF(drag_start_);
  // The map follows the pointer, so the centre goes the other way: a move of 30 to the right takes
  // it 30 world pixels to the left.
  centre_ = normalized(unproject(drag_start_centre_ - moved, zoom_));
  update();
}

void SlippyMap::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing another button does not end a drag.
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  setCursor(Qt::OpenHandCursor);
}

void SlippyMap::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // Qt reports the second press of a double-click here and not as a press, so no drag starts with
  // it. At the highest zoom nothing happens.
  zoom_around(event->position(), zoom_ + 1);
}

void SlippyMap::wheelEvent(QWheelEvent* event) {
  // A step takes 120 units, and smaller turns add up: three events of 50 give one step and leave
  // 30 for the next.
  wheel_remainder_ += event->angleDelta().y();
  const int steps = wheel_remainder_ / 120;
  wheel_remainder_ -= steps * 120;
  if (steps != 0) zoom_around(event->position(), zoom_ + steps);
  // Accepted even without a full step, so that a scrolling parent does not move meanwhile.
  event->accept();
}

void SlippyMap::changeEvent(QEvent* event) {
  // Marker sprites are drawn in the widget's font and at its screen's pixel ratio.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ScreenChangeInternal) {
    // Sprites are looked up by text and colour alone, so old ones would still be found after the
    // change.
    sprites_.clear();
    label_glyphs_.reset();
    update();
  }
  QWidget::changeEvent(event);
}

void SlippyMap::zoom_around(const QPointF& pointer, int zoom) {
  zoom = std::clamp(zoom, kMinZoom, max_zoom_);
  // At a zoom limit the view must not shift either.
  if (zoom == zoom_) return;
  // The place under the pointer stays under it.
  const QPointF offset = pointer - QPointF(width() / 2.0, height() / 2.0);
  // With the centre at 1000 and the pointer 100 right of it, the place is at 1100. One zoom in it
  // is at 2200, so the new centre is 2100 and the place is again 100 to the right.
  const GeoPoint under = unproject(centre_world() + offset, zoom_);
  const QPointF centre = project(under, zoom) - offset;
  // Set only now, because centre_world and the unprojection above work in the old zoom's pixels.
  zoom_ = zoom;
  centre_ = normalized(unproject(centre, zoom));
  update();
}

}  // namespace kavrelo::map
