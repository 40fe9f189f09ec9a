#pragma once

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "views/plot_arrow_fill.h"
#include "views/plot_draw_list.h"
#include "views/plot_occlusion.h"
#include "views/plot_render.h"
#include "views/plot_runs.h"

namespace kavrelo::plot {

// Images of label texts and circles, made on the calling thread and kept across paints
// within a budget of bytes; after a paint the least recently used go first.
struct RenderCache::Impl {
  struct Sprite {
    QImage image;
    QPointF offset;     // from the anchor (label) or centre (circle) to the top left, logical
    double height = 0;  // logical
    std::uint64_t last_paint = 0;  // the paint that used it last
    std::vector<detail::SpriteRow> rows;  // of a circle: its painted and opaque pixels
  };
  struct Key {
    QString text;  // empty for a circle
    double size, pad, ratio;
    QRgb color, box, halo;
    int flags;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  std::unordered_map<Key, Sprite, KeyHash> sprites;  // node-based: entries never move
  std::size_t budget_bytes = 0;
  std::size_t bytes = 0;  // of the images in sprites
  // Not counted in the budget, bounded by the figure's size and the list's arrows: the pixels
  // of the bands, each painting thread's layer and mask, and the arrow outlines, reused by
  // the next paint.
  std::vector<QRgb> figure_pixels;
  std::vector<detail::PaintScratch> scratch;
  detail::ArrowShapes shapes;  // of the last paint, kept for their storage
  std::uint64_t paint = 0;
  std::size_t made = 0;

  // Drops the least recently used images until the rest fit the budget. Call only once the
  // paint that used them is done: prepare_sprites hands out pointers into the map.
  void trim();
};

namespace detail {

using Sprite = RenderCache::Impl::Sprite;

// The sprite of every label and circle of a large list (null for other items); circles of a
// grouped run are made opaque. The cache is searched on `threads` threads; missing sprites are
// made on the calling thread.
std::vector<const Sprite*> prepare_sprites(const DrawList& list, const std::vector<Run>& runs,
                                           const QFont& font, qreal ratio, RenderCache::Impl& cache,
                                           unsigned threads);

}  // namespace detail
}  // namespace kavrelo::plot
