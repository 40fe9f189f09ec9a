/*
 * Supplies the image that each label and circle of a large list is blitted from. prepare_sprites
 * builds a key per item, searches the cache on several threads, then makes the missing images on
 * the calling thread and stamps all it returns with the number of the paint. trim reads those
 * stamps to decide what to drop. Both keep the byte count in step with the map.
 */
#include "views/plot_sprites.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "views/plot_occlusion.h"
#include "views/plot_text.h"
#include "views/plot_threads.h"

namespace kavrelo::plot {

std::size_t RenderCache::Impl::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = qHash(k.text);
  // Equal keys must hash alike: std::hash gives 0.0 and -0.0 the same value, as operator== on the
  // fields requires.
  for (double d : {k.size, k.pad, k.ratio}) h = h * 1000003u ^ std::hash<double>()(d);
  for (QRgb c : {k.color, k.box, k.halo}) h = h * 1000003u ^ c;
  return h * 1000003u ^ static_cast<std::size_t>(k.flags);
}

void RenderCache::Impl::trim() {
  if (bytes <= budget_bytes) return;
  // Iterators can be collected and erased one by one because erasing from an unordered_map
  // invalidates only the erased entry's iterator.
  std::vector<std::pair<std::uint64_t, decltype(sprites)::iterator>> by_age;
  by_age.reserve(sprites.size());
  for (auto it = sprites.begin(); it != sprites.end(); ++it) by_age.emplace_back(it->second.last_paint, it);
  std::sort(by_age.begin(), by_age.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [age, it] : by_age) {
    // Stops at the first fit: with a budget of 64 MB and 70 MB kept, dropping the oldest images of
    // 4 and 3 MB leaves 63. Images of the latest paint go too when they alone exceed the budget.
    if (bytes <= budget_bytes) break;
    bytes -= static_cast<std::size_t>(it->second.image.sizeInBytes());
    sprites.erase(it);
  }
}

namespace detail {
namespace {

using SpriteKey = RenderCache::Impl::Key;

// Alignment belongs to the key because the sprite stores its offset from the anchor along with its
// pixels. Bit 1 is set for labels alone, so one with an empty text never matches a circle. Bits 4
// and 8 tell an absent box or halo from a valid colour whose value is 0; a bold label with a box
// starts from 1 + 2 + 4 = 7.
SpriteKey label_key(const Label& l, qreal ratio) {
  return {l.text,
          l.size_pt,
          l.box_pad_pt,
          ratio,
          l.color.rgba(),
          l.box.isValid() ? l.box.rgba() : 0u,
          l.halo.isValid() ? l.halo.rgba() : 0u,
          1 | (l.bold ? 2 : 0) | (l.box.isValid() ? 4 : 0) | (l.halo.isValid() ? 8 : 0) |
              (static_cast<int>(l.halign) << 4) | (static_cast<int>(l.valign) << 6)};
}

SpriteKey marker_key(double area_pt2, QRgb color, qreal ratio) {
  return {QString(), area_pt2, 0.0, ratio, color, 0u, 0u, 0};
}

Sprite make_label_sprite(const Label& l, Fonts& fonts, qreal ratio) {
  const auto& font = fonts.get(l.size_pt, l.bold);
  const QSizeF size(font.metrics.horizontalAdvance(l.text), font.metrics.height());
  // Without a box the margin still has to hold the halo, whose 1.5 pt pen reaches 0.75 pt beyond
  // the glyphs.
  const double pad = l.box.isValid() ? point_px(l.box_pad_pt) : point_px(1.5);
  // The anchor is the origin here, so the top left of the padded rectangle is directly the offset
  // to blit at.
  const QRectF rect = text_rect({0, 0}, size, l.halign, l.valign).adjusted(-pad, -pad, pad, pad);
  Sprite s;
  // toSize rounds to nearest, so the extra pixel keeps a fraction from being cut off: 20.4 becomes
  // 20, then 21.
  s.image =
      QImage((rect.size() * ratio).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
  s.image.setDevicePixelRatio(ratio);
  s.image.fill(l.box.isValid() ? l.box : QColor(Qt::transparent));
  s.offset = rect.topLeft();
  s.height = s.image.height() / ratio;
  QPainter p(&s.image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  draw_label_text(p, l, font, QPointF(pad, pad + font.metrics.ascent()));
  return s;
}

Sprite make_marker_sprite(double area_pt2, const QColor& color, qreal ratio) {
  // The square root of the area is the diameter: 36 square points give 6 pt across and a radius of
  // 3 pt.
  const double r = point_px(std::sqrt(std::max(area_pt2, 0.0))) / 2;
  // The two spare pixels leave a margin for the antialiased rim: a radius of 4 at ratio 1 gives a
  // side of 10, with the circle from 1 to 9.
  const int side = static_cast<int>(std::ceil(2 * r * ratio)) + 2;
  Sprite s;
  s.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
  s.image.setDevicePixelRatio(ratio);
  s.image.fill(Qt::transparent);
  const double half = side / ratio / 2;
  s.offset = QPointF(-half, -half);
  s.height = side / ratio;
  QPainter p(&s.image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QPointF(half, half), r, r);
  p.end();
  s.rows = sprite_rows(s.image);
  return s;
}

}  // namespace

std::vector<const Sprite*> prepare_sprites(const DrawList& list, const std::vector<Run>& runs,
                                           const QFont& font, qreal ratio, RenderCache::Impl& cache,
                                           unsigned threads) {
  auto key_of = [&](const Run& run, std::size_t i, SpriteKey& key) {
    const Primitive& item = list.items[i];
    if (const auto* l = std::get_if<Label>(&item)) {
      key = label_key(*l, ratio);
      return true;
    }
    if (const auto* m = std::get_if<Marker>(&item)) {
      // A grouped run gets its opacity from the layer, so its circles are keyed opaque, and those
      // differing in opacity alone share one sprite.
      key = marker_key(m->area_pt2, (run.grouped ? opaque(m->color) : m->color).rgba(), ratio);
      return true;
    }
    return false;
  };
  std::vector<Sprite*> out(list.items.size(), nullptr);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> missing(threads);  // run, item
  // No lock is needed: the threads only read the map, and each writes its own slots of out and its
  // own missing list.
  on_threads(threads, [&](unsigned t) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const Run& run = runs[r];
      const std::size_t count = run.end - run.begin;
      // Neighbouring shares meet without gap or overlap: 10 items on 4 threads split at 0, 2, 5, 7
      // and 10.
      const std::size_t from = run.begin + count * t / threads;
      const std::size_t to = run.begin + count * (t + 1) / threads;
      SpriteKey key;
      for (std::size_t i = from; i < to; ++i) {
        if (!key_of(run, i, key)) continue;
        auto it = cache.sprites.find(key);
        if (it != cache.sprites.end()) {
          out[i] = &it->second;
        } else {
          missing[t].emplace_back(r, i);
        }
      }
    }
  });
  Fonts fonts(font);
  for (const auto& list_of_thread : missing) {
    for (auto [r, i] : list_of_thread) {
      SpriteKey key;
      key_of(runs[r], i, key);
      // Searched again because the missing lists can name the same key many times; the first
      // occurrence makes the sprite and the others find it.
      auto it = cache.sprites.find(key);
      if (it == cache.sprites.end()) {
        Sprite sprite;
        if (const auto* l = std::get_if<Label>(&list.items[i])) {
          sprite = make_label_sprite(*l, fonts, ratio);
        } else {
          const auto& m = std::get<Marker>(list.items[i]);
          // The colour comes from the key, not the marker, so that the image has the opacity it is
          // filed under.
          sprite = make_marker_sprite(m.area_pt2, QColor::fromRgba(key.color), ratio);
        }
        cache.bytes += static_cast<std::size_t>(sprite.image.sizeInBytes());
        ++cache.made;
        it = cache.sprites.emplace(std::move(key), std::move(sprite)).first;
      }
      out[i] = &it->second;
    }
  }
  const std::uint64_t paint = ++cache.paint;
  // Stamped here rather than in the search, where threads sharing a sprite would write the same
  // field at once.
  for (Sprite* sprite : out) {
    if (sprite) sprite->last_paint = paint;
  }
  return {out.begin(), out.end()};
}

}  // namespace detail
}  // namespace kavrelo::plot
