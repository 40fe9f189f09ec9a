#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class QPainter;

namespace kavrelo {

// A small 2-D plotting canvas in the manner of a scientific plotting library: one figure at
// 100 dots per inch holding one plot area (left 0.125, right 0.9, bottom 0.11, top 0.88 of the
// figure), artists in data coordinates, autoscaled ranges, nice ticks, a title and a frame.
// Sizes in points are 1/72 inch, so 1 pt = 100/72 px. Colours carry their opacity in alpha.
//
// The scene is built into a draw list of primitives, which the widget paints and tests read.
namespace plot {

inline constexpr double kDpi = 100.0;
inline constexpr double kPixelsPerPoint = kDpi / 72.0;

enum class Side : std::uint8_t { Left, Right, Bottom, Top };
enum class Axis : std::uint8_t { X, Y };
enum class HAlign : std::uint8_t { Left, Center, Right };
enum class VAlign : std::uint8_t { Bottom, Center, Top };

// Fractions of the figure, origin at the bottom left.
struct Box {
  double left = 0.125, bottom = 0.11, right = 0.9, top = 0.88;
};

// --- primitives; geometry in figure fractions or data coordinates as noted ---
struct FigureFace {  // the whole figure
  QColor color;
};
struct AxesFace {  // the plot area's background
  QColor color;
};
struct Spine {  // one edge of the plot area's frame
  Side side;
  QColor color;
  double width_pt;
};
struct Tick {  // a tick mark on the bottom (X) or left (Y) edge, at a data value
  Axis axis;
  double value;
  QString label;
  QColor color;
  QColor label_color;
  double length_pt;
  double width_pt;
  double label_size_pt;
};
struct Title {  // centred above the plot area
  QString text;
  QColor color;
  double size_pt;
};
struct Marker {  // filled circle at a data point; area in square points
  QPointF center;
  double area_pt2;
  QColor color;
};
struct Arrow {  // from tail to tip in data coordinates, closed filled triangular head at tip
  QPointF tail;
  QPointF tip;
  double width_pt;
  // Head length and width are 0.4 x head_size points each, grown by the line width so that
  // a thick arrow still shows its head.
  double head_size;
  QColor color;
  double shrink_tail_pt;  // the arrow starts and ends this far from its two points
  double shrink_tip_pt;
};
struct Label {  // text at a data point, optionally on a filled box
  QPointF pos;
  QString text;
  double size_pt;
  bool bold;
  QColor color;
  QColor box;  // invalid: no box
  double box_pad_pt;
  HAlign halign;
  VAlign valign;
  bool clip;         // cut at the plot area's edges
  QColor halo = {};  // invalid: none; else a thin outline that keeps the text readable on
                     // a fill of its own colour
};
struct Wedge {  // pie wedge; angles in degrees, counter-clockwise from the positive x axis
  QPointF center;
  double radius;
  double theta1;
  double theta2;
  QColor color;
};

using Primitive =
    std::variant<FigureFace, AxesFace, Spine, Tick, Title, Marker, Arrow, Label, Wedge>;

struct DrawList {
  QSize figure_px;        // size the list was built for
  Box axes;               // the plot area
  double x0 = 0, x1 = 1;  // data ranges of the plot area
  double y0 = 0, y1 = 1;
  std::vector<Primitive> items;  // in painting order
};

// The pixel geometry of a draw list: data to widget pixels (y down) and back.
class Transform {
 public:
  explicit Transform(const DrawList& list);
  QPointF to_pixel(QPointF data) const;
  QPointF to_data(QPointF pixel) const;
  double left() const { return left_; }
  double top() const { return top_; }
  double width() const { return width_; }
  double height() const { return height_; }
  bool in_axes(QPointF pixel) const;

 private:
  double left_, top_, width_, height_;
  double x0_, y0_, sx_, sy_;
};

// value in fixed notation with the given decimals, rounded like printf's "%.*f" and with a
// point whatever the locale.
std::string format_fixed(double value, int decimals);

// Tick values at a nice step (1, 2, 2.5 or 5 times a power of ten) within [lo, hi], at most
// max_intervals + 1 of them, at least two where the range allows.
std::vector<double> nice_ticks(double lo, double hi, int max_intervals);
// Tick labels with the fewest decimals that tell the steps apart, minus as U+2212.
std::vector<QString> tick_labels(const std::vector<double>& ticks);

// The one plot area of a figure. Artists accumulate until clear(). Figure and Axes are plain
// values with no locking: their owner (a canvas, on the GUI thread) alone uses them.
class Axes {
 public:
  Axes();

  // Removes every artist and the title and restores autoscaling, the free aspect, the
  // frame and the ticks; the colours set below stay.
  void clear();

  void set_facecolor(const QColor& color) { face_ = color; }
  void set_spine_color(const QColor& color);  // all four edges
  void set_tick_color(const QColor& color);   // marks and labels of both axes
  void set_title(const QString& text, const QColor& color);
  void set_frame_on(bool on) { frame_on_ = on; }  // frame and background
  void set_ticks_visible(bool on) { ticks_on_ = on; }
  void set_equal_aspect(bool on) { equal_aspect_ = on; }        // widens a range, never narrows
  void set_limits(double x0, double x1, double y0, double y1);  // ends autoscaling
  void set_margin(double fraction) { margin_ = fraction; }

  // z orders the artists: lower first, equal in the order added. The frame and the ticks
  // come between 2 and 3.
  void reserve(std::size_t artists) { artists_.reserve(artists); }
  void add_marker(QPointF center, double area_pt2, const QColor& color, int z = 2);
  void add_arrow(QPointF tail, QPointF tip, double width_pt, double head_size, const QColor& color,
                 double shrink_tail_pt, double shrink_tip_pt, int z = 1);
  void add_label(QPointF pos, const QString& text, double size_pt, bool bold, const QColor& color,
                 const QColor& box = {}, double box_pad_pt = 0.0, int z = 3);
  void add_primitive(Primitive item, int z);

  // A pie of one wedge per size, in order, radius 1 at the origin, counter-clockwise from
  // start_angle degrees; each wedge labelled at 1.1 radii and its "%1.1f%%" share at 0.6
  // (outlined in halo when that is valid). Sets fixed ranges of +-1.25, equal aspect and
  // hides the frame and ticks.
  void pie(std::span<const double> sizes, std::span<const QString> labels,
           std::span<const QColor> colors, double start_angle, const QColor& text_color, bool bold,
           const QColor& halo = {});

  // Build state, read by Figure.
  const QColor& facecolor() const { return face_; }
  const QString& title() const { return title_; }
  std::size_t artist_count() const { return artists_.size(); }
  void append_to(DrawList& list, QSize figure_px) const;

 private:
  struct Entry {
    int z;
    Primitive item;
  };
  void limits_for(QSize figure_px, const Box& box, DrawList& list) const;

  std::vector<Entry> artists_;
  QColor face_{Qt::white};
  std::array<QColor, 4> spine_colors_;
  QColor tick_color_{Qt::black};
  QColor tick_label_color_{Qt::black};
  QString title_;
  QColor title_color_{Qt::black};
  bool frame_on_ = true;
  bool ticks_on_ = true;
  bool equal_aspect_ = false;
  bool fixed_limits_ = false;
  double lx0_ = 0, lx1_ = 1, ly0_ = 0, ly1_ = 1;
  double margin_ = 0.05;
};

class Figure {
 public:
  void set_facecolor(const QColor& color) { face_ = color; }
  const QColor& facecolor() const { return face_; }
  Axes& axes() { return axes_; }
  const Axes& axes() const { return axes_; }
  DrawList build(QSize figure_px) const;

 private:
  QColor face_{Qt::white};
  Axes axes_;
};

// What painting keeps from one paint to the next: the images of texts and circles that large
// lists are painted from.
class RenderCache {
 public:
  RenderCache();
  ~RenderCache();
  RenderCache(const RenderCache&) = delete;
  RenderCache& operator=(const RenderCache&) = delete;
  struct Impl;

 private:
  friend void render(QPainter&, const struct DrawList&, const QFont&, RenderCache*);
  std::unique_ptr<Impl> impl_;
};

// Paints a draw list into a painter whose device is figure_px large (logical pixels).
// The font's family is used for every text. A large list is painted on several threads and
// from images kept in the cache (or made for this paint alone without one).
//
// Threading: call from one thread at a time per cache (the canvas's: the GUI thread); the
// threads it starts are joined before it returns.
void render(QPainter& painter, const DrawList& list, const QFont& font,
            RenderCache* cache = nullptr);

}  // namespace plot

// A mouse-button press on a canvas: whether it fell inside the plot area, where in data
// coordinates, and whether it was the second press of a double click.
struct PlotClick {
  bool in_axes = false;
  QPointF data;
  bool dblclick = false;
  Qt::MouseButton button = Qt::NoButton;
};

// The widget that shows a figure. The figure follows the widget's size; draw() rebuilds the
// draw list and repaints; nothing else repaints the figure (an expose reuses the last image).
//
// Threading: GUI thread only.
class PlotCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit PlotCanvas(QSizeF figure_inches, QWidget* parent = nullptr);

  plot::Figure& figure() { return figure_; }
  plot::Axes& axes() { return figure_.axes(); }

  // Rebuilds the draw list from the figure for the current size and schedules a repaint.
  void draw();
  const plot::DrawList& draw_list() const { return list_; }
  // The last draw list painted into an image of the widget's size.
  QImage render_image() const;

  QSize sizeHint() const override { return hint_; }

 Q_SIGNALS:
  void pressed(const kavrelo::PlotClick& click);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void deliver(QMouseEvent* event, bool dblclick);

  plot::Figure figure_;
  plot::DrawList list_;
  QSize hint_;
  QImage cache_;
  bool cache_valid_ = false;
  mutable plot::RenderCache render_cache_;
};

}  // namespace kavrelo
