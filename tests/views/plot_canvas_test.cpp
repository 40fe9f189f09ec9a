#include "views/plot_canvas.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "tests/views/draw_list_items.h"
#include "views/plot_render.h"
#include "views/plot_ticks.h"
#include "views/plot_transform.h"

namespace kavrelo {
namespace {

using test::hex;
using test::items_of;

struct TickCase {
  std::string name;
  double lo, hi;
  int intervals;
  std::vector<double> ticks;
  friend void PrintTo(const TickCase& c, std::ostream* os) {
    *os << c.lo << ".." << c.hi << "/" << c.intervals;
  }
};

class NiceTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(NiceTicks, PicksTheSmallestNiceStepThatFits) {
  const auto& c = GetParam();
  const auto ticks = plot::nice_ticks(c.lo, c.hi, c.intervals);
  ASSERT_EQ(ticks.size(), c.ticks.size());
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, NiceTicks,
    ::testing::Values(TickCase{"zero_to_one", 0, 1, 9, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
                      TickCase{"around_zero_in_quarters",
                               -1.1,
                               1.1,
                               9,
                               {-1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1}},
                      TickCase{
                          "single_point_widened", -0.055, 0.055, 9, {-0.04, -0.02, 0, 0.02, 0.04}},
                      TickCase{"zero_to_hundred_in_five", 0, 100, 5, {0, 20, 40, 60, 80, 100}},
                      TickCase{"away_from_zero", 3.2, 3.7, 9, {3.2, 3.3, 3.4, 3.5, 3.6, 3.7}},
                      // One interval would hold a single tick: a finer step gives two.
                      TickCase{"one_interval_goes_finer", 0.3, 1.3, 1, {0.5, 1.0}},
                      TickCase{"empty_range", 1, 1, 9, {}}),
    [](const auto& info) { return info.param.name; });

struct LabelCase {
  std::string name;
  std::vector<double> ticks;
  std::vector<std::string> labels;
  friend void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.ticks.size() << " ticks"; }
};

class TickLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(TickLabels, UseTheFewestDecimalsThatTellTheStepsApart) {
  const auto labels = plot::tick_labels(GetParam().ticks);
  ASSERT_EQ(labels.size(), GetParam().labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(labels[i].toStdString(), GetParam().labels[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TickLabels,
    ::testing::Values(LabelCase{"negative_quarters",
                                {-1, -0.75, -0.5},
                                {"\u22121.00", "\u22120.75", "\u22120.50"}},
                      LabelCase{"tenths", {0, 0.2, 0.4}, {"0.0", "0.2", "0.4"}},
                      LabelCase{"whole_numbers", {-20, 0, 20}, {"\u221220", "0", "20"}},
                      LabelCase{"rounding_error_shows_as_zero",
                                {-0.04, -0.02, 1e-18},
                                {"\u22120.04", "\u22120.02", "0.00"}}),
    [](const auto& info) { return info.param.name; });

struct FixedCase {
  std::string name;
  double value;
  int decimals;
  std::string text;
  friend void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.text; }
};

class FormatFixed : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixed, RoundsLikePrintf) {
  EXPECT_EQ(plot::format_fixed(GetParam().value, GetParam().decimals), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FormatFixed,
    ::testing::Values(FixedCase{"zero", 0.0, 1, "0.0"},
                      FixedCase{"twelve_point_four_six", 12.46, 1, "12.5"},
                      FixedCase{"tie_goes_to_even_digit", 0.25, 1, "0.2"},
                      FixedCase{"tie_goes_to_even_digit_upwards", 0.75, 1, "0.8"},
                      FixedCase{"just_below_a_tie", 0.35, 1, "0.3"},  // 0.34999...
                      FixedCase{"three_sevenths_in_percent", 100.0 * 3 / 7, 1, "42.9"},
                      FixedCase{"one_hundred", 100.0, 1, "100.0"},
                      FixedCase{"no_decimals", 2.5, 0, "2"},
                      FixedCase{"nine_digits", 123456789.06, 1, "123456789.1"}),
    [](const auto& info) { return info.param.name; });

plot::DrawList build(const plot::Figure& figure, QSize size = {500, 400}) {
  return figure.build(size);
}

TEST(Autoscale, RangesFollowTheDrawnPositionsWithAMargin) {
  plot::Figure figure;
  auto& ax = figure.axes();
  ax.add_marker({0, 0}, 100, Qt::red);
  ax.add_arrow({2, 1}, {1, 0.5}, 1, 12, Qt::blue, 0, 0);
  ax.add_label({9, 9}, "far away", 8, false, Qt::black);  // texts do not widen the ranges
  const auto list = build(figure);
  EXPECT_NEAR(list.x0, -0.1, 1e-12);
  EXPECT_NEAR(list.x1, 2.1, 1e-12);
  EXPECT_NEAR(list.y0, -0.05, 1e-12);
  EXPECT_NEAR(list.y1, 1.05, 1e-12);

  ax.clear();
  ax.add_marker({0, 0}, 100, Qt::red);  // a single point still gets a range around it
  const auto single = build(figure);
  EXPECT_NEAR(single.x0, -0.055, 1e-12);
  EXPECT_NEAR(single.x1, 0.055, 1e-12);

  ax.clear();
  const auto empty = build(figure);
  EXPECT_EQ(std::vector<double>({empty.x0, empty.x1, empty.y0, empty.y1}),
            std::vector<double>({0, 1, 0, 1}));
}

TEST(Transform, PlotAreaSitsInTheStandardPositionAndMapsBothWays) {
  plot::Figure figure;
  figure.axes().set_limits(-1, 3, 10, 20);
  const auto list = build(figure, {500, 400});
  const plot::Transform tf(list);
  // Left 0.125, right 0.9, bottom 0.11, top 0.88 of 500 x 400, y growing downwards.
  const QPointF top_left = tf.to_pixel({-1, 20}), bottom_right = tf.to_pixel({3, 10});
  EXPECT_NEAR(top_left.x(), 62.5, 1e-9);
  EXPECT_NEAR(top_left.y(), 48.0, 1e-9);
  EXPECT_NEAR(bottom_right.x(), 450.0, 1e-9);
  EXPECT_NEAR(bottom_right.y(), 356.0, 1e-9);
  const QPointF back = tf.to_data(tf.to_pixel({0.3, 17.5}));
  EXPECT_NEAR(back.x(), 0.3, 1e-12);
  EXPECT_NEAR(back.y(), 17.5, 1e-12);
  EXPECT_TRUE(tf.in_axes({100, 100}));
  EXPECT_FALSE(tf.in_axes({30, 100}));
  EXPECT_FALSE(tf.in_axes({100, 30}));  // on the title
}

TEST(DrawList, FrameAndTicksLieBetweenThePatchesAndTheTexts) {
  plot::Figure figure;
  figure.set_facecolor(QColor("#123456"));
  auto& ax = figure.axes();
  ax.set_facecolor(QColor("#654321"));
  ax.set_spine_color(QColor("#00ff00"));
  ax.set_tick_color(QColor("#0000ff"));
  ax.set_title("T", QColor("#ff00ff"));
  ax.add_label({0, 0}, "label", 8, true, Qt::white, Qt::black, 2.4);
  ax.add_marker({1, 1}, 300, Qt::red);
  ax.add_arrow({0, 0}, {1, 1}, 2, 12, Qt::yellow, 0, 0);
  const auto list = build(figure);

  std::vector<std::size_t> kinds;
  for (const auto& item : list.items) kinds.push_back(item.index());
  auto first = [&](std::size_t kind) {
    return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin();
  };
  using P = plot::Primitive;
  const auto face = P(plot::FigureFace{}).index(), axes_face = P(plot::AxesFace{}).index();
  const auto arrow = P(plot::Arrow{}).index(), marker = P(plot::Marker{}).index();
  const auto spine = P(plot::Spine{}).index(), tick = P(plot::Tick{}).index();
  const auto label = P(plot::Label{}).index(), title = P(plot::Title{}).index();
  EXPECT_EQ(first(face), 0);
  EXPECT_LT(first(axes_face), first(arrow));
  EXPECT_LT(first(arrow), first(marker));  // lower z first, whatever the order added
  EXPECT_LT(first(marker), first(spine));
  EXPECT_LT(first(tick), first(label));
  EXPECT_LT(first(label), first(title));

  EXPECT_EQ(hex(items_of<plot::FigureFace>(list).at(0).color), "#123456");
  EXPECT_EQ(hex(items_of<plot::AxesFace>(list).at(0).color), "#654321");
  const auto spines = items_of<plot::Spine>(list);
  ASSERT_EQ(spines.size(), 4u);
  for (const auto& s : spines) EXPECT_EQ(hex(s.color), "#00ff00");
  for (const auto& t : items_of<plot::Tick>(list)) {
    EXPECT_EQ(hex(t.color), "#0000ff");
    EXPECT_EQ(hex(t.label_color), "#0000ff");
  }
  EXPECT_EQ(hex(items_of<plot::Title>(list).at(0).color), "#ff00ff");
}

TEST(Pie, WedgesRunCounterClockwiseFromTheStartAngleWithTheirShares) {
  plot::Figure figure;
  auto& ax = figure.axes();
  const double sizes[] = {3, 4};
  const QString labels[] = {"tcp", "udp"};
  const QColor colors[] = {QColor("#61dafb"), QColor("#ffca28")};
  ax.pie(sizes, labels, colors, 90.0, QColor("#00ff00"), true);
  const auto list = build(figure, {500, 300});

  const auto wedges = items_of<plot::Wedge>(list);
  ASSERT_EQ(wedges.size(), 2u);
  EXPECT_DOUBLE_EQ(wedges[0].theta1, 90.0);
  EXPECT_NEAR(wedges[0].theta2, 90.0 + 360.0 * 3 / 7, 1e-9);
  EXPECT_NEAR(wedges[1].theta1, wedges[0].theta2, 1e-12);
  EXPECT_NEAR(wedges[1].theta2, 450.0, 1e-9);
  EXPECT_EQ(hex(wedges[0].color), "#61dafb");
  EXPECT_EQ(hex(wedges[1].color), "#ffca28");

  std::vector<std::string> texts;
  for (const auto& l : items_of<plot::Label>(list)) {
    texts.push_back(l.text.toStdString());
    EXPECT_EQ(hex(l.color), "#00ff00");
    EXPECT_TRUE(l.bold);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"tcp", "42.9%", "udp", "57.1%"}));
  // The first wedge's middle lies left of twelve o'clock: its label is right-aligned there.
  const auto tcp = items_of<plot::Label>(list).at(0);
  EXPECT_LT(tcp.pos.x(), 0.0);
  EXPECT_EQ(tcp.halign, plot::HAlign::Right);
  EXPECT_NEAR(std::hypot(tcp.pos.x(), tcp.pos.y()), 1.1, 1e-12);

  // Equal scaling on a wide plot area: y keeps +-1.25, x widens to keep circles round.
  const plot::Transform tf(list);
  EXPECT_NEAR(list.y0, -1.25, 1e-12);
  EXPECT_NEAR((list.x1 - list.x0) / tf.width(), (list.y1 - list.y0) / tf.height(), 1e-12);
  EXPECT_TRUE(items_of<plot::Spine>(list).empty());
  EXPECT_TRUE(items_of<plot::Tick>(list).empty());
}

TEST(Render, PaintsPrimitivesWhereTheTransformPutsThem) {
  plot::Figure figure;
  figure.set_facecolor(Qt::white);
  auto& ax = figure.axes();
  ax.set_limits(0, 1, 0, 1);
  ax.add_marker({0.25, 0.75}, 400, QColor("#ff0000"));
  const auto list = build(figure);
  QImage image(list.figure_px, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  plot::render(painter, list, QFont());
  painter.end();
  const QPoint at = plot::Transform(list).to_pixel({0.25, 0.75}).toPoint();
  EXPECT_EQ(image.pixelColor(at).name().toStdString(), "#ff0000");
  const QPoint mirrored = plot::Transform(list).to_pixel({0.25, 0.25}).toPoint();
  EXPECT_EQ(image.pixelColor(mirrored).name().toStdString(), "#ffffff");
}

TEST(Render, LargeListsPaintEveryBandInPlace) {
  // Thousands of items take the banded, multi-threaded path: circles, translucent arrows in
  // one layer and boxed labels must still land where the transform puts them, in every band.
  plot::Figure figure;
  figure.set_facecolor(Qt::black);
  auto& ax = figure.axes();
  ax.set_limits(0, 1, 0, 1);
  ax.set_facecolor(Qt::black);
  QColor arrow("#00ff00");
  arrow.setAlphaF(0.5f);
  for (int i = 0; i < 5000; ++i) {  // a fan of arrows, all in the left column
    const double y = 0.05 + 0.9 * i / 5000.0;
    ax.add_arrow({0.05, y}, {0.3, y}, 1.0, 12, arrow, 0, 0, 1);
  }
  std::vector<QPointF> centres;
  for (int row = 0; row < 12; ++row) {
    const QPointF c(0.7, 0.04 + 0.08 * row);
    centres.push_back(c);
    ax.add_marker(c, 200, QColor("#ff0000"), 2);
  }
  ax.add_label({0.85, 0.5}, "10.0.0.1", 8, true, QColor("#ffffff"), QColor("#0000ff"), 2.4);
  const auto list = build(figure, {500, 400});
  ASSERT_GT(list.items.size(), 3000u);
  QImage image(list.figure_px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  plot::RenderCache cache;
  plot::render(painter, list, QFont(), &cache);
  painter.end();

  const plot::Transform tf(list);
  for (const QPointF& c : centres) {
    EXPECT_EQ(image.pixelColor(tf.to_pixel(c).toPoint()).name().toStdString(), "#ff0000") << c.y();
  }
  // Half-opaque green once over black, however many arrows overlap there.
  const QColor green = image.pixelColor(tf.to_pixel({0.2, 0.5}).toPoint());
  EXPECT_EQ(green.red(), 0);
  EXPECT_NEAR(green.green(), 128, 2);
  EXPECT_EQ(image.pixelColor(tf.to_pixel({0.5, 0.5}).toPoint()).name().toStdString(), "#000000");
  // The label's box (blue) surrounds its text.
  const QPoint box = tf.to_pixel({0.85, 0.5}).toPoint() + QPoint(0, 7);
  EXPECT_EQ(image.pixelColor(box).blue(), 255);
}

// A crowd of translucent circles piled many deep (as a large graph's nodes are), some cut at
// the plot area's edge: the circles a large graph's paint leaves out because later ones cover
// them change no pixel, at one and at two device pixels per pixel.
TEST(Render, CoveredCirclesLeftOutChangeNoPixel) {
  plot::Figure figure;
  figure.set_facecolor(Qt::black);
  auto& ax = figure.axes();
  ax.set_limits(0, 1, 0, 1);
  ax.set_facecolor(QColor("#202020"));
  std::mt19937 random(99);
  std::uniform_real_distribution<double> at(-0.05, 1.05), area(150, 900);
  const char* colours[] = {"#ff6b6b", "#f9f9f9", "#61dafb"};
  for (int i = 0; i < 3000; ++i) {
    QColor c(colours[i % 3]);
    c.setAlphaF(0.9f);
    // Most of them in a ring, so that they cover one another.
    const double angle = at(random) * 6.283, radius = 0.3 + 0.1 * at(random);
    const QPointF p = i % 10 == 0 ? QPointF(at(random), at(random))
                                  : QPointF(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle));
    ax.add_marker(p, area(random), c, 2);
  }
  for (const qreal ratio : {1.0, 2.0}) {
    plot::DrawList list = build(figure, {420, 360});
    ASSERT_GT(list.items.size(), 600u);  // the banded path
    QImage images[2];
    for (const bool crowded : {false, true}) {
      list.level_of_detail = crowded;
      QImage& image = images[crowded ? 1 : 0];
      image = QImage((QSizeF(list.figure_px) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      plot::RenderCache cache;
      plot::render(painter, list, QFont(), &cache);
    }
    EXPECT_TRUE(images[0] == images[1]) << "ratio " << ratio;
  }
}

// A list on the banded path with `count` labels "{prefix}{i}" (arrows make up the rest).
plot::DrawList labels_list(const std::string& prefix, int count) {
  plot::Figure figure;
  auto& ax = figure.axes();
  ax.set_limits(0, 1, 0, 1);
  for (int i = 0; i < 700; ++i) {
    const double y = 0.05 + 0.9 * i / 700.0;
    ax.add_arrow({0.05, y}, {0.3, y}, 1.0, 12, QColor("#00ff00"), 0, 0, 1);
  }
  for (int i = 0; i < count; ++i) {
    const QString text = QString::fromStdString(prefix) + QString::number(i);
    ax.add_label({0.7, 0.05 + 0.9 * i / count}, text, 8, true, QColor("#ffffff"), QColor("#0000ff"),
                 2.4);
  }
  return build(figure, {500, 400});
}

void paint(const plot::DrawList& list, plot::RenderCache& cache) {
  QImage image(list.figure_px, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  plot::render(painter, list, QFont(), &cache);
}

// The label images kept between paints stay within the cache's bytes, and the least recently
// used go first: a set painted again just before is kept, an older one is made again.
TEST(Render, SpriteCacheKeepsTheRecentlyUsedWithinItsBudget) {
  const auto a = labels_list("a", 40), b = labels_list("b", 40), c = labels_list("c", 40);
  plot::RenderCache measure;
  paint(a, measure);
  ASSERT_EQ(measure.images(), 40u);
  const std::size_t one_set = measure.bytes();

  plot::RenderCache cache(one_set * 5 / 2);  // room for two sets, not three
  for (const auto* list : {&a, &b, &a, &c}) {
    paint(*list, cache);
    EXPECT_LE(cache.bytes(), one_set * 5 / 2);
  }
  EXPECT_EQ(cache.images_made(), 120u);
  paint(a, cache);  // used before c: kept
  EXPECT_EQ(cache.images_made(), 120u);
  paint(b, cache);  // the least recently used: what went of it is made again
  EXPECT_GT(cache.images_made(), 120u);
  EXPECT_LE(cache.bytes(), one_set * 5 / 2);

  // A paint that needs more than the budget still gets all its images; only the keeping is cut.
  plot::RenderCache small(one_set / 4);
  paint(a, small);
  EXPECT_EQ(small.images_made(), 40u);
  EXPECT_LE(small.bytes(), one_set / 4);
}

// Level of detail in a crowded plot area: the labels kept never overlap, a label is dropped
// only where a kept one stands, and an arrow keeps its head only where the head has room.
TEST(LevelOfDetail, KeepsLabelsAndHeadsOnlyWhereTheyCanBeRead) {
  const auto build_crowd = [](bool level_of_detail) {
    plot::Figure figure;
    auto& ax = figure.axes();
    ax.set_limits(0, 1, 0, 1);
    ax.set_level_of_detail(level_of_detail);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(0.05, 0.95);
    for (int i = 0; i < 300; ++i) {
      ax.add_label({at(rng), at(rng)}, QString("10.0.%1.%2").arg(i / 250).arg(i % 250), 8, true,
                   Qt::white, Qt::blue, 2.4);
    }
    // Two long arrows into the same tip, then one too short for its head.
    ax.add_arrow({0.1, 0.1}, {0.9, 0.5}, 1, 12, Qt::green, 0, 0);
    ax.add_arrow({0.1, 0.9}, {0.9, 0.5}, 1, 12, Qt::green, 0, 0);
    ax.add_arrow({0.5, 0.5}, {0.51, 0.5}, 1, 12, Qt::green, 0, 0);
    return build(figure, {800, 600});
  };
  const auto full = build_crowd(false), crowd = build_crowd(true);
  ASSERT_EQ(items_of<plot::Label>(full).size(), 300u);
  for (const auto& a : items_of<plot::Arrow>(full)) EXPECT_GT(a.head_size, 0);

  QFont font;
  font.setPixelSize(static_cast<int>(std::lround(plot::point_px(8))));
  font.setBold(true);
  const QFontMetricsF metrics(font);
  const plot::Transform tf(crowd);
  auto box_of = [&](const plot::Label& l) {
    const double pad = plot::point_px(l.box_pad_pt);
    const QPointF c = tf.to_pixel(l.pos);
    const double w = metrics.horizontalAdvance(l.text) + 2 * pad, h = metrics.height() + 2 * pad;
    return QRectF(c.x() - w / 2, c.y() - h / 2, w, h);
  };
  const auto kept = items_of<plot::Label>(crowd);
  ASSERT_GT(kept.size(), 10u);
  ASSERT_LT(kept.size(), 300u);
  std::set<QString> kept_texts;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    kept_texts.insert(kept[i].text);
    for (std::size_t j = i + 1; j < kept.size(); ++j) {
      EXPECT_FALSE(box_of(kept[i]).intersects(box_of(kept[j])))
          << kept[i].text.toStdString() << " and " << kept[j].text.toStdString();
    }
  }
  for (const auto& l : items_of<plot::Label>(full)) {
    if (kept_texts.count(l.text)) continue;
    // Dropped: a kept label stands there (within the few pixels of the occupancy cells).
    const QRectF near = box_of(l).adjusted(-8, -8, 8, 8);
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(),
                            [&](const plot::Label& k) { return box_of(k).intersects(near); }))
        << l.text.toStdString() << " dropped with nothing kept near it";
  }
  const auto arrows = items_of<plot::Arrow>(crowd);
  ASSERT_EQ(arrows.size(), 3u);
  EXPECT_GT(arrows[0].head_size, 0);   // the first into the shared tip
  EXPECT_EQ(arrows[1].head_size, 0);   // its head would lie on the first one's
  EXPECT_EQ(arrows[2].head_size, 0);   // too short to show one
}

class CanvasTest : public ::testing::Test {
 protected:
  CanvasTest() : canvas(QSizeF(5, 4)) {
    canvas.axes().set_limits(0, 1, 0, 1);
    canvas.draw();
    QObject::connect(&canvas, &PlotCanvas::pressed,
                     [this](const PlotClick& c) { clicks.push_back(c); });
  }
  QPoint pixel_of(QPointF data) const {
    return plot::Transform(canvas.draw_list()).to_pixel(data).toPoint();
  }
  PlotCanvas canvas;
  std::vector<PlotClick> clicks;
};

TEST_F(CanvasTest, FigureFollowsTheWidgetSize) {
  EXPECT_EQ(canvas.sizeHint(), QSize(500, 400));
  canvas.resize(800, 300);
  const QImage shown = canvas.grab().toImage();
  EXPECT_EQ(shown.size(), QSize(800, 300));
  EXPECT_EQ(canvas.draw_list().figure_px, QSize(800, 300));
}

TEST_F(CanvasTest, ArtistsShowOnlyAfterARedrawIsAsked) {
  canvas.axes().add_marker({0.5, 0.5}, 100, Qt::red);
  EXPECT_TRUE(items_of<plot::Marker>(canvas.draw_list()).empty());
  canvas.draw();
  EXPECT_EQ(items_of<plot::Marker>(canvas.draw_list()).size(), 1u);
}

TEST_F(CanvasTest, PressesCarryPlotAreaDataCoordinatesAndDoubleClickFlag) {
  const QPoint inside = pixel_of({0.25, 0.5});
  QTest::mouseClick(&canvas, Qt::LeftButton, {}, inside);
  QTest::mouseDClick(&canvas, Qt::LeftButton, {}, inside);
  QTest::mousePress(&canvas, Qt::RightButton, {}, QPoint(5, 5));

  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_FALSE(clicks[0].dblclick);
  EXPECT_TRUE(clicks[1].dblclick);  // the second press of the double click
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(clicks[i].in_axes);
    EXPECT_EQ(clicks[i].button, Qt::LeftButton);
    EXPECT_NEAR(clicks[i].data.x(), 0.25, 0.005);
    EXPECT_NEAR(clicks[i].data.y(), 0.5, 0.005);
  }
  EXPECT_FALSE(clicks[2].in_axes);
  EXPECT_EQ(clicks[2].button, Qt::RightButton);
}

}  // namespace
}  // namespace kavrelo
