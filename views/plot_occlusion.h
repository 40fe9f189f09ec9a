#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <vector>

namespace kavrelo::plot::detail {

// The pixels of one row of a sprite, in its own pixels, as half-open ranges: every pixel not
// wholly transparent lies in [foot_begin, foot_end), and [solid_begin, solid_end) are wholly
// opaque (empty when the row's opaque pixels are not one stretch).
struct SpriteRow {
  std::int16_t foot_begin = 0, foot_end = 0, solid_begin = 0, solid_end = 0;
};
std::vector<SpriteRow> sprite_rows(const QImage& image);

// One bit per pixel of a band: where an opaque sprite painted later covers every pixel of an
// earlier one, painting the earlier one changes nothing (an opaque pixel replaces what lies
// under it). Sprites are asked about in reverse order of painting.
//
// Threading: one instance per painting thread.
class Occlusion {
 public:
  void reset(int width, int height);
  // Whether every pixel the sprite at (x, y) (device pixels of the band) would paint is
  // already covered.
  bool covered(int x, int y, const std::vector<SpriteRow>& rows) const;
  // Marks the sprite's opaque pixels inside clip (the pixels it certainly paints).
  void cover(int x, int y, const std::vector<SpriteRow>& rows, const QRect& clip);

 private:
  int width_ = 0, height_ = 0;
  std::size_t words_ = 0;
  std::vector<std::uint64_t> bits_;
};

}  // namespace kavrelo::plot::detail
