/*
 * Checks the packet-rate text and the statistics widget by reading back label texts, layout cells
 * and the canvas's draw list, so no pixels are compared. The fixture packs counts and a rate into
 * a StatsSample and passes it to the view with a fixed palette and the protocol colours. The tests
 * then filter the draw list by item type and compare wedges, labels and title with values worked
 * out by hand. Parameterised cases cover the rounding of rates and percentages.
 */
#include "views/stats_view.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "tests/views/draw_list_items.h"
#include "tests/views/sample_data.h"

namespace kavrelo {
namespace {

using test::hex;
using test::items_of;

// The expected hex colours in the tests below belong to the second entry of the theme list, so
// reordering that list changes what they are compared with.
const ThemePalette kHacker = test::theme_palettes()[1].palette;

struct PpsCase {
  std::string name;
  double rate;
  std::string text;
  friend void PrintTo(const PpsCase& c, std::ostream* os) { *os << c.text; }
};

class PpsText : public ::testing::TestWithParam<PpsCase> {};

TEST_P(PpsText, HasOneDecimal) { EXPECT_EQ(format_pps(GetParam().rate), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Rates, PpsText,
                         ::testing::Values(PpsCase{"zero", 0.0, "PPS: 0.0"},
                                           PpsCase{"twelve_point_four_six", 12.46, "PPS: 12.5"},
                                           PpsCase{"twelve_point_four_four", 12.44, "PPS: 12.4"},
                                           PpsCase{"five_hundredths", 0.05, "PPS: 0.1"},
                                           PpsCase{"quarter", 0.25, "PPS: 0.2"},
                                           PpsCase{"nine_point_nine_six", 9.96, "PPS: 10.0"},
                                           PpsCase{"forty_eight_thousand", 48213.0,
                                                   "PPS: 48213.0"}),
                         [](const auto& info) { return info.param.name; });

// GoogleTest builds a new fixture for each test, so no test sees a view refreshed by another. The
// view is a widget member, so a QApplication must exist before the fixture is constructed.
class StatsViewTest : public ::testing::Test {
 protected:
  const plot::DrawList& drawn() const { return view.stats_canvas()->draw_list(); }
  // The rate defaults to zero so that tests about the pie can pass counts alone.
  void refresh(std::vector<std::pair<LogLevel, std::uint64_t>> counts, double rate = 0.0) {
    StatsSample sample;
    sample.rate = rate;
    sample.protocol_counts = std::move(counts);
    view.refresh(sample, kHacker, test::protocol_colors());
  }
  StatsView view;
};

TEST_F(StatsViewTest, StartsWithZeroesAndAnEmptyPlot) {
  EXPECT_EQ(view.pps_label()->text(), QStringLiteral("PPS: 0.0"));
  EXPECT_EQ(view.total_packets_label()->text(), QStringLiteral("Paquetes Totales: 0"));
  for (QLabel* label : {view.pps_label(), view.total_packets_label()}) {
    EXPECT_EQ(label->font().pointSize(), 16);
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->parentWidget(), view.metrics_frame());
  }
  EXPECT_EQ(view.stats_canvas()->parentWidget(), view.dist_chart_frame());
  EXPECT_EQ(view.stats_canvas()->sizeHint(), QSize(500, 300));
  // Nothing drawn yet: a clear figure without frame, ticks, title or pie.
  EXPECT_EQ(items_of<plot::FigureFace>(drawn()).at(0).color.alpha(), 0);
  // The streamed index tells which variant alternative turned up if something other than the
  // figure face was drawn.
  for (const auto& item : drawn().items) {
    EXPECT_TRUE(std::holds_alternative<plot::FigureFace>(item)) << item.index();
  }

  // Metrics above the chart, which takes the growth.
  auto* grid = qobject_cast<QGridLayout*>(view.layout());
  ASSERT_NE(grid, nullptr);
  // Starting at -1 keeps outputs that were left untouched from passing as row 0, column 0.
  int row = -1, col = -1, rs = 0, cs = 0;
  grid->getItemPosition(grid->indexOf(view.metrics_frame()), &row, &col, &rs, &cs);
  EXPECT_EQ(std::make_pair(row, col), std::make_pair(0, 0));
  grid->getItemPosition(grid->indexOf(view.dist_chart_frame()), &row, &col, &rs, &cs);
  EXPECT_EQ(std::make_pair(row, col), std::make_pair(1, 0));
  EXPECT_EQ(grid->rowStretch(0), 0);
  EXPECT_EQ(grid->rowStretch(1), 1);
}

// The counts add up to 20 and all differ, so a swapped wedge shows up in its sweep as well as in
// its colour.
TEST_F(StatsViewTest, PieFollowsTheCountOrderWithProtocolColoursAndAccentForInfo) {
  refresh({{LogLevel::Udp, 2}, {LogLevel::Info, 3}, {LogLevel::Tcp, 5}, {LogLevel::Arp, 10}}, 3.14);
  EXPECT_EQ(view.pps_label()->text(), QStringLiteral("PPS: 3.1"));
  EXPECT_EQ(view.total_packets_label()->text(), QStringLiteral("Paquetes Totales: 20"));

  const auto wedges = items_of<plot::Wedge>(drawn());
  ASSERT_EQ(wedges.size(), 4u);
  const std::vector<std::string> colours = {"#ffca28", "#00ff00", "#61dafb", "#90caf9"};
  const std::vector<double> shares = {0.1, 0.15, 0.25, 0.5};
  // The first wedge starts at 90 degrees and each next one starts where the last ended: 90, 126,
  // 180, 270 and finally 450.
  double angle = 90.0;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hex(wedges[i].color), colours[i]) << i;
    EXPECT_NEAR(wedges[i].theta1, angle, 1e-9);
    angle += 360.0 * shares[i];
    EXPECT_NEAR(wedges[i].theta2, angle, 1e-9);
  }

  std::vector<std::string> texts;
  for (const auto& l : items_of<plot::Label>(drawn())) {
    texts.push_back(l.text.toStdString());
    EXPECT_EQ(hex(l.color), "#00ff00");
    EXPECT_TRUE(l.bold);
  }
  // Each wedge contributes two labels in a row, its level name and then its share.
  EXPECT_EQ(texts, (std::vector<std::string>{"udp", "10.0%", "info", "15.0%", "tcp", "25.0%", "arp",
                                             "50.0%"}));
  const auto title = items_of<plot::Title>(drawn()).at(0);
  EXPECT_EQ(title.text, QStringLiteral("Distribución de Protocolos"));
  EXPECT_EQ(hex(title.color), "#00ff00");
  EXPECT_EQ(hex(items_of<plot::FigureFace>(drawn()).at(0).color), "#0d0d0d");
}

struct ShareCase {
  std::string name;
  std::vector<std::pair<LogLevel, std::uint64_t>> counts;
  std::vector<std::string> shares;
  friend void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class PieShares : public StatsViewTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(PieShares, AreFormattedWithOneDecimal) {
  refresh(GetParam().counts);
  std::vector<std::string> shares;
  for (const auto& l : items_of<plot::Label>(drawn())) {
    // Level names and shares are both labels, and the percent sign picks out the shares.
    if (l.text.endsWith(u'%')) shares.push_back(l.text.toStdString());
  }
  EXPECT_EQ(shares, GetParam().shares);
}

// Shares are rounded one by one: 3/7 is 42.857 and becomes 42.9%, and three thirds stay at 33.3%
// each although they then add up to 99.9%.
INSTANTIATE_TEST_SUITE_P(
    Counts, PieShares,
    ::testing::Values(
        ShareCase{"single_level", {{LogLevel::Tcp, 812}}, {"100.0%"}},
        ShareCase{"three_sevenths", {{LogLevel::Tcp, 3}, {LogLevel::Udp, 4}}, {"42.9%", "57.1%"}},
        ShareCase{"thirds",
                  {{LogLevel::Tcp, 1}, {LogLevel::Udp, 1}, {LogLevel::Icmp, 1}},
                  {"33.3%", "33.3%", "33.3%"}}),
    [](const auto& info) { return info.param.name; });

// The end angle is 90 + 360 = 450 and must not be wrapped back to 90, which would leave a wedge
// with no sweep.
TEST_F(StatsViewTest, SingleLevelIsOneFullWedge) {
  refresh({{LogLevel::Tcp, 812}});
  const auto wedges = items_of<plot::Wedge>(drawn());
  ASSERT_EQ(wedges.size(), 1u);
  EXPECT_DOUBLE_EQ(wedges[0].theta1, 90.0);
  EXPECT_DOUBLE_EQ(wedges[0].theta2, 450.0);
}

// The first refresh puts a pie on the canvas, so the second one shows that old wedges and labels
// are removed. Unlike the state before any refresh, the title is present.
TEST_F(StatsViewTest, EmptyCountsDrawNoPieButTheTitle) {
  refresh({{LogLevel::Tcp, 4}});
  refresh({});
  EXPECT_TRUE(items_of<plot::Wedge>(drawn()).empty());
  EXPECT_TRUE(items_of<plot::Label>(drawn()).empty());
  EXPECT_EQ(items_of<plot::Title>(drawn()).size(), 1u);
  EXPECT_EQ(view.total_packets_label()->text(), QStringLiteral("Paquetes Totales: 0"));
}

}  // namespace
}  // namespace kavrelo
