#pragma once

#include <QColor>
#include <QPointF>
#include <QSize>
#include <QString>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "views/plot_draw_list.h"

namespace kavrelo::plot {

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
  // Level of detail (see plot::declutter): labels and arrow heads only where they can be read.
  void set_level_of_detail(bool on) { level_of_detail_ = on; }
  bool level_of_detail() const { return level_of_detail_; }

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
  bool level_of_detail_ = false;
};

class Figure {
 public:
  void set_facecolor(const QColor& color) { face_ = color; }
  const QColor& facecolor() const { return face_; }
  Axes& axes() { return axes_; }
  const Axes& axes() const { return axes_; }
  DrawList build(QSize figure_px) const;
  // The same into list, whose storage is reused (a large graph's list is megabytes).
  void build_into(QSize figure_px, DrawList& list) const;

 private:
  QColor face_{Qt::white};
  Axes axes_;
};

}  // namespace kavrelo::plot
