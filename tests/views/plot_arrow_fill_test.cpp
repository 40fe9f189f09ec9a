// The span filler of large graphs covers exactly the pixels whose centres lie inside each
// arrow's shaft, on either rasterisation (exact, and the stepped one of the level of detail),
// in a band of rows anywhere in the figure.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <string>
#include <vector>

#include "views/plot_arrow_fill.h"
#include "views/plot_runs.h"

namespace kavrelo::plot::detail {
namespace {

constexpr int kWidth = 240, kHeight = 200;

struct ShaftCase {
  const char* name;
  QPointF tail, tip;  // pixels of the figure, y down (the list maps data to them one to one)
  double width_pt;
};

const ShaftCase kShafts[] = {
    {"steep", {100.3, 10.7}, {121.9, 187.2}, 1.0},
    {"shallow", {5.2, 60.4}, {230.6, 91.3}, 0.6},
    {"diagonal", {20.5, 20.5}, {180.5, 180.5}, 4.0},
    {"falling_left", {210.1, 15.9}, {30.8, 170.2}, 2.5},
    {"vertical", {60.25, 5.0}, {60.25, 195.0}, 3.0},
    {"horizontal", {8.0, 120.75}, {232.0, 120.75}, 2.0},
    {"hairline", {40.1, 190.3}, {199.7, 3.2}, 0.3},
    {"thick", {30.0, 150.0}, {200.0, 40.0}, 10.0},
};

struct FillCase {
  ShaftCase shaft;
  bool level_of_detail;
  double band_top, band_height;  // logical rows the layer holds
  double ratio;                  // device pixels per logical one
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.shaft.name; }

std::vector<FillCase> fill_cases() {
  std::vector<FillCase> out;
  for (const ShaftCase& shaft : kShafts) {
    for (const bool lod : {false, true}) {
      out.push_back({shaft, lod, 0, kHeight, 1.0});
      out.push_back({shaft, lod, 57, 45, 1.0});  // a band in the middle
      out.push_back({shaft, lod, 100, 50, 2.0});  // and on a screen of two device pixels per one
    }
  }
  return out;
}

// Signed area test against each edge of a convex quadrilateral (corners in order, either way
// round): inside, outside, or too near an edge to say.
enum class Side { Inside, Outside, Edge };
Side side_of(const QPointF (&quad)[4], QPointF p) {
  int positive = 0, negative = 0;
  for (int i = 0; i < 4; ++i) {
    const QPointF a = quad[i], b = quad[(i + 1) % 4];
    const QPointF d = b - a;
    const double cross = d.x() * (p.y() - a.y()) - d.y() * (p.x() - a.x());
    const double distance = cross / std::hypot(d.x(), d.y());
    if (std::abs(distance) < 1e-6) return Side::Edge;
    (distance > 0 ? positive : negative)++;
  }
  return positive == 4 || negative == 4 ? Side::Inside : Side::Outside;
}

class ShaftFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(ShaftFill, CoversThePixelsWhoseCentresLieInside) {
  const FillCase& c = GetParam();
  DrawList list;
  list.figure_px = QSize(kWidth, kHeight);
  list.axes = Box{0, 0, 1, 1};
  list.x0 = 0;
  list.x1 = kWidth;
  list.y0 = 0;
  list.y1 = kHeight;
  list.level_of_detail = c.level_of_detail;
  // Data y runs up, pixels down.
  auto data = [](QPointF pixel) { return QPointF(pixel.x(), kHeight - pixel.y()); };
  list.items.push_back(
      Arrow{data(c.shaft.tail), data(c.shaft.tip), c.shaft.width_pt, 0, QColor("#00ff00"), 0, 0});
  const detail::Run run{0, 1, kArrows, 0.6f, true, true, true};
  const std::vector<detail::Run> runs{run};
  const ArrowShapes shapes = arrow_shapes(list, runs);
  ASSERT_TRUE(shapes[0][0].valid);
  ASSERT_TRUE(shapes[0][0].shaft.rectangle);
  const QPointF* poly = shapes[0][0].poly;
  const QPointF shaft[4] = {poly[0], poly[1], poly[5], poly[6]};

  const QRectF rows(0, c.band_top, kWidth, c.band_height);
  QImage layer(static_cast<int>(kWidth * c.ratio), static_cast<int>(c.band_height * c.ratio),
               QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  CoverageMask mask;
  fill_arrows(list, run, shapes[0], nullptr, rows, QRectF(0, 0, kWidth, kHeight), c.ratio, layer,
              mask);

  int covered = 0, wrong = 0;
  for (int y = 0; y < layer.height(); ++y) {
    for (int x = 0; x < layer.width(); ++x) {
      const QPointF centre((x + 0.5) / c.ratio, c.band_top + (y + 0.5) / c.ratio);
      const Side side = side_of(shaft, centre);
      if (side == Side::Edge) continue;
      const bool painted = qAlpha(layer.pixel(x, y)) != 0;
      if (painted) ++covered;
      if (painted != (side == Side::Inside)) {
        if (++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << " painted " << painted;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  if (shapes[0][0].top < rows.bottom() - 1 && shapes[0][0].bottom > rows.top() + 1) {
    EXPECT_GT(covered, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shafts, ShaftFill, ::testing::ValuesIn(fill_cases()),
                         [](const auto& info) {
                           const FillCase& c = info.param;
                           std::string name = c.shaft.name;
                           name += c.level_of_detail ? "_stepped" : "_exact";
                           name += "_band";
                           name += std::to_string(static_cast<int>(c.band_top));
                           name += "_ratio";
                           name += std::to_string(static_cast<int>(c.ratio));
                           return name;
                         });

}  // namespace
}  // namespace kavrelo::plot::detail
