#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "views/plot_draw_list.h"
#include "views/plot_occlusion.h"
#include "views/plot_runs.h"
#include "views/plot_transform.h"

namespace kavrelo::plot::detail {

// The outline of an arrow in logical pixels: tail side, head base, wings and tip; false when
// the two circles it joins leave no room for it.
bool arrow_outline(const Transform& tf, const Arrow& a, QPointF (&poly)[7]);

// An arrow's shaft, a rectangle, as the meeting of two slabs (one across its width, one along
// its length), in logical pixels: on the row through y, each slab that crosses the rows holds
// [a + k dy, b + k dy] with dy = y - cy; one whose edges run along the rows holds the whole row
// when |t dy| <= half, else nothing.
struct ShaftSlab {
  bool across_rows;
  double a, b, k, t, half;
};
struct Shaft {
  bool rectangle;  // false for a degenerate shaft, filled as a polygon
  double cy;
  double top, bottom;
  ShaftSlab slabs[2];
};

// The outlines of the arrows of the filled runs, made once for all bands.
struct ArrowShape {
  QPointF poly[7];
  double top, bottom;  // logical pixels
  bool valid;
  bool head;  // a head is drawn (see declutter): read here, not from the list's item
  Shaft shaft;
};
using ArrowShapes = std::vector<std::vector<ArrowShape>>;  // by run

// Made on `threads` threads (each takes a share of every filled run), into out, whose
// storage is reused.
void arrow_shapes(const DrawList& list, const std::vector<Run>& runs, unsigned threads,
                  ArrowShapes& out);
ArrowShapes arrow_shapes(const DrawList& list, const std::vector<Run>& runs);

// For one band of rows, by run: the offsets (within the run) of the arrows of the filled runs
// whose outline reaches the band, in order, self-loops included, so that a band walks only
// its own arrows.
using BandArrows = std::vector<std::vector<std::uint32_t>>;
std::vector<BandArrows> arrows_by_band(const std::vector<Run>& runs, const ArrowShapes& shapes,
                                       const DrawList& list, const std::vector<QRectF>& bands);

// One bit per pixel of an image: the union of many shapes of one colour is gathered here
// (a run of pixels costs a word or two) and painted once.
//
// Threading: one instance per painting thread.
class CoverageMask {
 public:
  void reset(int width, int height);
  void add(int y, int x0, int x1);  // pixels x0..x1 of row y
  void paint(QImage& image, QRgb color) const;

 private:
  friend std::vector<std::size_t> fill_arrows(const DrawList&, const Run&,
                                              const std::vector<ArrowShape>&,
                                              const std::vector<std::uint32_t>*, const QRectF&,
                                              const QRectF&, qreal, QImage&, CoverageMask&);
  // Pixels x0..x1 of the row whose words start at row.
  static void add(std::uint64_t* row, int x0, int x1);

  std::size_t words_ = 0;
  std::vector<std::uint64_t> bits_;
};

// What a painting thread reuses from band to band and paint to paint: the pixels of its
// layer, its coverage mask, and which circles of a run need no painting.
struct PaintScratch {
  std::vector<QRgb> layer_pixels;
  CoverageMask mask;
  Occlusion occlusion;
  std::vector<std::uint8_t> hidden;  // by item of the run
};

// The arrows of a filled run straight into the pixels of a layer that holds `rows` of the
// figure (logical pixels from its top) at the given device pixel ratio, without antialiasing:
// shaft and head as two convex shapes, cut at the plot area axes_px; arrows of one colour are
// gathered in the mask first. Only the arrows at the given offsets are filled (all when
// null). Self-loops are left out and returned (their items), for Qt.
std::vector<std::size_t> fill_arrows(const DrawList& list, const Run& run,
                                     const std::vector<ArrowShape>& shapes,
                                     const std::vector<std::uint32_t>* arrows, const QRectF& rows,
                                     const QRectF& axes_px, qreal ratio, QImage& layer,
                                     CoverageMask& mask);

}  // namespace kavrelo::plot::detail
