#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <cstddef>
#include <functional>
#include <vector>

#include "views/plot_arrow_fill.h"
#include "views/plot_draw_list.h"
#include "views/plot_runs.h"
#include "views/plot_sprites.h"
#include "views/plot_text.h"
#include "views/plot_transform.h"

class QPainter;

namespace kavrelo::plot::detail {

// Paints the items of a draw list into an image that holds `rows` of the figure (logical
// pixels from its top); its painter is translated accordingly. Grouped runs go through a
// layer of the image's size; sprites, when given, hold an image for each label and circle;
// band_arrows, when given, are the arrows of the filled runs that reach these rows.
//
// Threading: one instance per band and thread, each with its own scratch; the list, runs,
// shapes, band arrows and sprites are only read and may be shared between instances.
class Painter {
 public:
  Painter(QPainter& p, const DrawList& list, const QFont& font, QRectF rows,
          const std::vector<Run>& runs, const ArrowShapes& shapes, const BandArrows* band_arrows,
          const std::vector<const Sprite*>* sprites, PaintScratch& scratch);

  void run();

 private:
  void paint_item(std::size_t i);
  const Sprite* sprite() const { return sprites_ ? (*sprites_)[current_] : nullptr; }

  void paint_group(const Run& run);
  // For a run of circles painted from sprites into a layer: marks in scratch_.hidden those
  // wholly covered by the opaque pixels of circles after them (their painting would change
  // no pixel); false when it cannot tell here.
  bool find_hidden(const Run& run);
  void on_layer(const std::function<void()>& paint);

  bool near_rows(double y_px, double reach) const;
  QColor ink(QColor c) const;
  void clip(bool on);
  void fill(const QColor& wanted);
  bool arrow_polygon(const Arrow& a, QPointF (&poly)[7]) const;
  QPointF snap(QPointF logical) const;

  void paint(const FigureFace& f);
  void paint(const AxesFace& f);
  void paint(const Spine& s);
  void paint(const Tick& t);
  void paint(const Title& t);
  void paint(const Marker& m);
  void paint(const Arrow& a);
  void paint(const Label& l);
  void paint(const Wedge& w);

  QPainter& main_;
  QPainter* p_;  // main_, or the layer of a group
  const DrawList& list_;
  Transform tf_;
  Fonts fonts_;
  QRectF axes_px_;
  QRectF rows_;
  const std::vector<Run>& runs_;
  const ArrowShapes* shapes_;
  const BandArrows* band_arrows_;
  const std::vector<const Sprite*>* sprites_;
  PaintScratch& scratch_;
  std::size_t current_ = 0;
  QImage layer_;  // over scratch_.layer_pixels
  bool opaque_ = false;
  bool clipped_ = false;
  QColor brush_;
};

}  // namespace kavrelo::plot::detail
