#pragma once

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QString>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

#include "views/plot_draw_list.h"
#include "views/plot_render.h"
#include "views/plot_runs.h"

namespace kavrelo::plot {

// Images of label texts and circles, made on the calling thread and kept across paints;
// entries that a paint did not use are dropped once they outnumber the used ones.
struct RenderCache::Impl {
  struct Sprite {
    QImage image;
    QPointF offset;     // from the anchor (label) or centre (circle) to the top left, logical
    double height = 0;  // logical
    bool used = false;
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
