#include "views/plot_runs.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <variant>

namespace kavrelo::plot::detail {
namespace {

// Two or more translucent shapes in a row are grouped: where they overlap, the opacity
// applies once. Qt's raster engine hands each tall translucent fill to its thread pool, which
// costs far more than the painting itself; opaque fills stay inline.
constexpr std::size_t kGroupFrom = 2;
// Past this many arrows in one layer they are filled without antialiasing by our own span
// filler: at that density single edges merge into one area, and a long antialiased polygon
// costs tens of microseconds.
constexpr std::size_t kAliasedArrowsFrom = 1500;

std::pair<int, float> group_key(const Primitive& item) {
  if (const auto* m = std::get_if<Marker>(&item)) return {kMarkers, m->color.alphaF()};
  if (const auto* a = std::get_if<Arrow>(&item)) return {kArrows, a->color.alphaF()};
  return {-1, 1.0f};
}

}  // namespace

QColor opaque(QColor c) {
  c.setAlpha(255);
  return c;
}

std::vector<Run> plan_runs(const DrawList& list) {
  std::vector<Run> runs;
  const auto& items = list.items;
  for (std::size_t i = 0; i < items.size();) {
    const auto key = group_key(items[i]);
    std::size_t end = i + 1;
    while (end < items.size() && group_key(items[end]) == key) ++end;
    Run run{i, end, key.first, key.second,
            key.first >= 0 && key.second < 1.0f && end - i >= kGroupFrom};
    if (run.grouped && run.kind == kArrows && end - i >= kAliasedArrowsFrom) {
      run.filled = true;
      const QRgb first = std::get<Arrow>(items[i]).color.rgba();
      run.one_colour = std::all_of(
          items.begin() + static_cast<std::ptrdiff_t>(i),
          items.begin() + static_cast<std::ptrdiff_t>(end),
          [first](const Primitive& p) { return std::get<Arrow>(p).color.rgba() == first; });
    }
    runs.push_back(run);
    i = end;
  }
  return runs;
}

}  // namespace kavrelo::plot::detail
