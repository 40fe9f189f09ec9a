/*
 * Finds sprites that lie wholly under opaque pixels of later ones. sprite_rows reduces an image to
 * column ranges per row; after reset(), sprites are taken from the last painted to the first, each
 * asked about with covered() before cover() marks it. Both lean towards painting: covered() tests
 * the wide range of non-transparent pixels, while cover() marks only the solid stretch.
 */
#include "views/plot_occlusion.h"

#include <algorithm>

namespace kavrelo::plot::detail {

std::vector<SpriteRow> sprite_rows(const QImage& image) {
  std::vector<SpriteRow> rows(static_cast<std::size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int first = -1, last = -1, solid_first = -1, solid_last = -1, solid = 0;
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = qAlpha(line[x]);
      if (alpha != 0) {
        if (first < 0) first = x;
        last = x;
      }
      if (alpha == 255) {
        if (solid_first < 0) solid_first = x;
        solid_last = x;
        ++solid;
      }
    }
    SpriteRow& row = rows[static_cast<std::size_t>(y)];
    if (first >= 0) {
      row.foot_begin = static_cast<std::int16_t>(first);
      row.foot_end = static_cast<std::int16_t>(last + 1);
    }
    // Opaque pixels at columns 2 to 5 and 8 count 5 over a span of 7, so the solid range stays
    // empty rather than claim the gap.
    if (solid > 0 && solid == solid_last - solid_first + 1) {
      row.solid_begin = static_cast<std::int16_t>(solid_first);
      row.solid_end = static_cast<std::int16_t>(solid_last + 1);
    }
  }
  return rows;
}

void Occlusion::reset(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // Rounded up to whole words: 130 pixels need 3.
  words_ = static_cast<std::size_t>(width_ + 63) / 64;
  bits_.assign(words_ * static_cast<std::size_t>(height_), 0);
}

bool Occlusion::covered(int x, int y, const std::vector<SpriteRow>& rows) const {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int row_y = y + static_cast<int>(r);
    // Rows off the band are passed over, so a sprite wholly outside it counts as covered.
    if (row_y < 0 || row_y >= height_ || rows[r].foot_begin == rows[r].foot_end) continue;
    // Pixels off the band are not painted into it.
    const int x0 = std::max(x + rows[r].foot_begin, 0);
    const int x1 = std::min(x + rows[r].foot_end, width_) - 1;
    const std::uint64_t* line = bits_.data() + static_cast<std::size_t>(row_y) * words_;
    for (int at = x0; at <= x1;) {
      const int w = at >> 6, bit = at & 63;
      const int count = std::min(64 - bit, x1 - at + 1);
      // A shift by 64 is undefined, hence the full-word case. Columns 60 to 70 take bits 60 to 63
      // of one word, then bits 0 to 6 of the next.
      const std::uint64_t want = (count == 64 ? ~0ULL : ((1ULL << count) - 1)) << bit;
      if ((line[w] & want) != want) return false;
      at += count;
    }
  }
  return true;
}

void Occlusion::cover(int x, int y, const std::vector<SpriteRow>& rows, const QRect& clip) {
  // Cutting to the band keeps the indexes into bits_ in range. An empty solid range gives x1 < x0
  // below and marks nothing.
  const QRect area = clip.intersected(QRect(0, 0, width_, height_));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int row_y = y + static_cast<int>(r);
    if (row_y < area.top() || row_y > area.bottom()) continue;
    const int x0 = std::max(x + rows[r].solid_begin, area.left());
    const int x1 = std::min(x + rows[r].solid_end - 1, area.right());
    std::uint64_t* line = bits_.data() + static_cast<std::size_t>(row_y) * words_;
    for (int at = x0; at <= x1;) {
      const int w = at >> 6, bit = at & 63;
      const int count = std::min(64 - bit, x1 - at + 1);
      line[w] |= (count == 64 ? ~0ULL : ((1ULL << count) - 1)) << bit;
      at += count;
    }
  }
}

}  // namespace kavrelo::plot::detail
