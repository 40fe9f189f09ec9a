/*
 * Checks what a graph view draws for a given snapshot and palette, and which clicks choose a node.
 * In the drawing tests a redraw lays out the nodes and fills the canvas's draw list, from which
 * items_of copies out the primitives of one kind for comparison. The view and the known node count
 * live on between redraws of one test, and together they decide whether the layout is computed
 * again. Click tests need a redraw first, since a click is matched against the positions it left;
 * they then pass a ready-made click or send mouse events to the canvas, and watch the nodeChosen
 * signal.
 */
#include "views/graph_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "tests/views/draw_list_items.h"
#include "tests/views/sample_data.h"
#include "views/plot_transform.h"

namespace kavrelo {
namespace {

// prefix followed by n. Built by appending: GCC 12 at -O3 reports a false -Wrestrict on
// "literal" + std::to_string(n), which inserts in front.
std::string numbered(const char* prefix, std::size_t n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

using test::hex;
using test::items_of;
using test::make_snapshot;

// The first test palette, and the default for redraw. The literal colours in the tests below, such
// as #61dafb and #2b2b2b, belong to it unless a test passes another palette.
const ThemePalette kBlue = test::theme_palettes()[0].palette;

// GoogleTest builds a new fixture for each test, so every test starts with a view that has drawn
// nothing and a known count of 0.
class GraphViewTest : public ::testing::Test {
 protected:
  // Refers to the canvas's current list, so read it again after each redraw; the vectors returned
  // by items_of are copies and stay as they were.
  const plot::DrawList& drawn() const { return view.canvas()->draw_list(); }
  void redraw(const GraphSnapshot& s, const ThemePalette& p = kBlue, bool apple = false) {
    view.redraw(s, known, p, apple);
  }
  GraphView view;
  // The number of nodes already laid out, which redraw updates. The same variable must go into
  // every redraw of a view, or the view cannot tell whether nodes were added.
  int known = 0;
};

// A graph too crowded to read in full shows labels and arrow heads only where they can be
// read (every node and arrow is still drawn); a small one shows them all.
TEST_F(GraphViewTest, LabelsAndHeadsFollowTheLevelOfDetailOnlyForLargeGraphs) {
  struct Case {
    std::size_t nodes;
    bool all_labels;
  };
  // The loop shares one view, so the sizes have to rise: each step then adds nodes and gets a
  // layout of its own.
  for (const Case c : {Case{40, true}, Case{499, true}, Case{2000, false}}) {
    SCOPED_TRACE(c.nodes);
    const GraphSnapshot snapshot = test::random_snapshot(c.nodes, 5);
    redraw(snapshot);
    EXPECT_EQ(items_of<plot::Marker>(drawn()).size(), c.nodes);
    const auto arrows = items_of<plot::Arrow>(drawn());
    EXPECT_EQ(arrows.size(), snapshot.edges.size());
    const auto labels = items_of<plot::Label>(drawn()).size();
    // An arrow without a head stays in the list with head size 0, which is why heads are counted
    // apart from arrows.
    const auto heads = std::count_if(arrows.begin(), arrows.end(),
                                     [](const plot::Arrow& a) { return a.head_size > 0; });
    if (c.all_labels) {
      EXPECT_EQ(labels, c.nodes);
      EXPECT_EQ(static_cast<std::size_t>(heads), arrows.size());
    } else {
      // The level of detail may thin the labels out but must not remove them all.
      EXPECT_GT(labels, 0u);
      EXPECT_LT(labels, c.nodes);
      EXPECT_LT(static_cast<std::size_t>(heads), arrows.size());
    }
  }
}

// The edges link three fixed nodes; size is the expected marker area, in square points, of the
// node with index node.
struct SizeCase {
  std::string name;
  std::vector<GraphSnapshot::Edge> edges;
  std::size_t node;
  double size;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

// Takes the parameter through WithParamInterface because TestWithParam derives from Test itself,
// and the fixture already brings that base.
class NodeSizes : public GraphViewTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(NodeSizes, GrowWithTheDegree) {
  const auto& c = GetParam();
  redraw(make_snapshot({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, c.edges));
  const auto markers = items_of<plot::Marker>(drawn());
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_DOUBLE_EQ(markers[c.node].area_pt2, c.size);
}

// The area is 200 plus 100 per edge end. Three edges at node 0 give 500, a self-loop counts twice
// and gives 400, and a node without edges keeps 200. The weight of 5 in one_edge changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Degrees, NodeSizes,
    ::testing::Values(SizeCase{"one_edge", {{0, 1, 5}}, 0, 300},
                      SizeCase{"three_edges", {{0, 1, 1}, {1, 0, 1}, {0, 2, 1}}, 0, 500},
                      SizeCase{"self_loop", {{2, 2, 1}}, 2, 400},
                      SizeCase{"no_edge", {{0, 1, 1}}, 2, 200}),
    [](const auto& info) { return info.param.name; });

struct WidthCase {
  std::uint64_t weight;
  double width;
  friend void PrintTo(const WidthCase& c, std::ostream* os) { *os << "weight " << c.weight; }
};

class EdgeWidths : public GraphViewTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(EdgeWidths, AreThreeTenthsOfThePacketsUpToTenPoints) {
  redraw(make_snapshot({"a", "b"}, {{0, 1, GetParam().weight}}));
  const auto arrows = items_of<plot::Arrow>(drawn());
  ASSERT_EQ(arrows.size(), 1u);
  // A tolerance is used because 0.3 has no exact binary form, so products such as 33 * 0.3 may be
  // off in the last digit.
  EXPECT_NEAR(arrows[0].width_pt, GetParam().width, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Weights, EdgeWidths,
                         ::testing::Values(WidthCase{1, 0.3}, WidthCase{33, 9.9},
                                           WidthCase{34, 10.0}, WidthCase{5000000000, 10.0}),
                         [](const auto& info) {
                           // Test names must be unique within the suite, so each weight may be
                           // listed only once.
                           return "weight_" + std::to_string(info.param.weight);
                         });

TEST_F(GraphViewTest, NodesEdgesAndLabelsTakeThePaletteColours) {
  // b is anomalous; a -> b and b -> c.
  const auto s =
      make_snapshot({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {{0, 1, 3}, {1, 2, 1}}, {"10.0.0.2"});
  redraw(s);
  const auto markers = items_of<plot::Marker>(drawn());
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(hex(markers[0].color), "#f9f9f9");
  EXPECT_EQ(hex(markers[1].color), "#ff6b6b");
  EXPECT_EQ(hex(markers[2].color), "#f9f9f9");
  // The hex text leaves out the opacity, so that is checked separately, with a tolerance because
  // QColor stores its channels as integers.
  for (const auto& m : markers) EXPECT_NEAR(m.color.alphaF(), 0.9, 1e-3);

  const auto& pos = *view.graph_pos();
  const auto arrows = items_of<plot::Arrow>(drawn());
  ASSERT_EQ(arrows.size(), 2u);
  // Tail and tip are the node centres themselves. The gap left for the marker is carried apart in
  // shrink_tip_pt: b has two edge ends, so its area is 200 + 2 * 100 = 400, its diameter the root
  // of that, 20, and its radius 10.
  EXPECT_EQ(arrows[0].tail, pos[0].second);
  EXPECT_EQ(arrows[0].tip, pos[1].second);
  for (const auto& a : arrows) {
    EXPECT_EQ(hex(a.color), "#61dafb");
    EXPECT_NEAR(a.color.alphaF(), 0.6, 1e-3);
    EXPECT_DOUBLE_EQ(a.head_size, 12.0);
  }
  // The arrow a -> b stops at the edge of b's circle (size 400: radius 10 points).
  EXPECT_DOUBLE_EQ(arrows[0].shrink_tip_pt, 10.0);

  const auto labels = items_of<plot::Label>(drawn());
  ASSERT_EQ(labels.size(), 3u);
  // Labels come in the order of the snapshot's nodes, and each is centred on its node's position.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(labels[i].text.toStdString(), s.nodes[i]);
    EXPECT_EQ(labels[i].pos, pos[i].second);
    EXPECT_DOUBLE_EQ(labels[i].size_pt, 8.0);
    EXPECT_TRUE(labels[i].bold);
    EXPECT_EQ(labels[i].halign, plot::HAlign::Center);
    EXPECT_EQ(labels[i].valign, plot::VAlign::Center);
    EXPECT_EQ(hex(labels[i].box), "#61dafb");
    EXPECT_NEAR(labels[i].box.alphaF(), 0.5, 1e-3);
  }
}

struct ThemeCase {
  test::NamedPalette theme;
  std::string label_color;
  friend void PrintTo(const ThemeCase& c, std::ostream* os) { *os << c.theme.file_name; }
};

class LabelColours : public GraphViewTest, public ::testing::WithParamInterface<ThemeCase> {};

// Runs once per theme, with the theme's own apple flag deciding which palette entry colours the
// label text.
TEST_P(LabelColours, AreBgUnderAppleAndFgOtherwise) {
  const auto& t = GetParam().theme;
  redraw(make_snapshot({"a", "b"}, {{0, 1, 1}}), t.palette, t.apple);
  const auto labels = items_of<plot::Label>(drawn());
  ASSERT_EQ(labels.size(), 2u);
  for (const auto& l : labels) {
    EXPECT_EQ(hex(l.color), GetParam().label_color);
    // Both sides go through QColor::name, so the spelling of the palette string, such as
    // upper-case digits, does not matter.
    EXPECT_EQ(l.box.name(), QColor(QString::fromStdString(t.palette.accent)).name());
  }
  // Despite its name, fg is the entry that fills the figure's background here, whatever the apple
  // flag says.
  EXPECT_EQ(hex(items_of<plot::FigureFace>(drawn()).at(0).color),
            QColor(QString::fromStdString(t.palette.fg)).name().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Themes, LabelColours,
                         ::testing::Values(ThemeCase{test::theme_palettes()[0], "#2b2b2b"},
                                           ThemeCase{test::theme_palettes()[1], "#0d0d0d"},
                                           ThemeCase{test::theme_palettes()[2], "#f3f3f3"}),
                         [](const auto& info) { return info.param.theme.file_name; });

TEST_F(GraphViewTest, EmptyGraphDrawsTitleFrameAndTicksOnly) {
  redraw(GraphSnapshot{});
  // With no nodes there are no positions and the pointer is null, so callers must test it before
  // use.
  EXPECT_EQ(view.graph_pos(), nullptr);
  EXPECT_EQ(known, 0);
  // Lists what is allowed rather than what is forbidden, so any other kind of primitive, such as a
  // marker, arrow or label, fails. The printed index tells which alternative of the variant it
  // was.
  for (const auto& item : drawn().items) {
    EXPECT_TRUE((
        std::holds_alternative<plot::FigureFace>(item) ||
        std::holds_alternative<plot::AxesFace>(item) || std::holds_alternative<plot::Spine>(item) ||
        std::holds_alternative<plot::Tick>(item) || std::holds_alternative<plot::Title>(item)))
        << item.index();
  }
  EXPECT_EQ(hex(items_of<plot::FigureFace>(drawn()).at(0).color), "#2b2b2b");
  EXPECT_EQ(hex(items_of<plot::AxesFace>(drawn()).at(0).color), "#2b2b2b");
  const auto title = items_of<plot::Title>(drawn()).at(0);
  EXPECT_EQ(title.text, QStringLiteral("Grafo de Conexiones de Red"));
  EXPECT_EQ(hex(title.color), "#61dafb");
  EXPECT_EQ(items_of<plot::Spine>(drawn()).size(), 4u);
  for (const auto& s : items_of<plot::Spine>(drawn())) EXPECT_EQ(hex(s.color), "#61dafb");
  const auto ticks = items_of<plot::Tick>(drawn());
  // The loop below would pass on an empty list, so the presence of ticks is checked first.
  EXPECT_FALSE(ticks.empty());
  for (const auto& t : ticks) {
    EXPECT_EQ(hex(t.color), "#61dafb");
    EXPECT_EQ(hex(t.label_color), "#61dafb");
  }
}

TEST_F(GraphViewTest, LayoutIsRecomputedOnlyWhenNodesWereAdded) {
  const std::vector<std::string> nodes = {"a", "b", "c", "d"};
  redraw(make_snapshot(nodes, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}));
  ASSERT_NE(view.graph_pos(), nullptr);
  EXPECT_EQ(known, 4);
  // A copy and not a reference, because the redraws below may change the view's own positions.
  const GraphPositions before = *view.graph_pos();

  // More packets, a new edge between known nodes, a new anomalous mark and another theme:
  // nothing moves, the drawing changes.
  redraw(make_snapshot(nodes, {{0, 1, 40}, {1, 2, 1}, {2, 3, 1}, {3, 0, 2}}, {"c"}),
         test::theme_palettes()[1].palette);
  EXPECT_EQ(*view.graph_pos(), before);
  EXPECT_EQ(known, 4);
  EXPECT_EQ(hex(items_of<plot::Marker>(drawn()).at(2).color), "#ff0000");
  // The marker is drawn at the old position too, so the kept layout is also the one in use.
  EXPECT_EQ(items_of<plot::Marker>(drawn()).at(0).center, before[0].second);

  // A new node: a new layout from the old positions, and the count follows.
  redraw(make_snapshot({"a", "b", "c", "d", "e"}, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {4, 0, 1}}));
  EXPECT_EQ(known, 5);
  ASSERT_EQ(view.graph_pos()->size(), 5u);
  // Even node a, known from the start, moves: old positions are only where the new layout begins.
  EXPECT_NE(view.graph_pos()->at(0).second, before[0].second);
  EXPECT_EQ(view.graph_pos()->at(4).first, "e");
}

TEST_F(GraphViewTest, SameSnapshotsGiveTheSameLayoutInAnotherView) {
  const auto s = test::sample_network();
  redraw(s);
  GraphView other;
  // The second view needs its own count. Passing known, which the first redraw has already raised,
  // would tell it that no nodes were added.
  int other_known = 0;
  other.redraw(s, other_known, kBlue, false);
  EXPECT_EQ(*other.graph_pos(), *view.graph_pos());
}

// picked is the expected index into nodes, or nullopt when no node is near enough.
struct PickCase {
  std::string name;
  std::vector<QPointF> nodes;
  QPointF at;
  std::optional<std::size_t> picked;
  friend void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }
};

class PickNode : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickNode, TakesTheFirstNearestNodeStrictlyWithinATenth) {
  GraphPositions positions;
  for (std::size_t i = 0; i < GetParam().nodes.size(); ++i) {
    positions.emplace_back(numbered("n", i), GetParam().nodes[i]);
  }
  EXPECT_EQ(pick_node(positions, GetParam().at), GetParam().picked);
}

// The limit itself is excluded: 0.09 picks the node and 0.1 does not. In diagonal_inside the
// offsets 0.06 and 0.07 give a distance of about 0.092, which is inside. At equal distances of
// 0.05 the earlier node wins, but 0.04 beats an earlier 0.05.
INSTANTIATE_TEST_SUITE_P(
    Presses, PickNode,
    ::testing::Values(PickCase{"at_0_09", {{0, 0}}, {0.09, 0}, 0},
                      PickCase{"at_0_1", {{0, 0}}, {0.1, 0}, std::nullopt},
                      PickCase{"at_0_1_below", {{0, 0}}, {0, -0.1}, std::nullopt},
                      PickCase{"diagonal_inside", {{0.5, 0.5}}, {0.56, 0.57}, 0},
                      PickCase{"tie_takes_earlier", {{-0.05, 0}, {0.05, 0}}, {0, 0}, 0},
                      PickCase{"tie_at_same_place", {{0.2, 0.2}, {0.2, 0.2}}, {0.2, 0.2}, 0},
                      PickCase{"strictly_nearer_later", {{0.05, 0}, {0.04, 0}}, {0, 0}, 1},
                      PickCase{"nearest_too_far", {{1, 1}, {-1, -1}}, {0, 0}, std::nullopt},
                      PickCase{"no_nodes", {}, {0, 0}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct ClickCase {
  std::string name;
  bool dblclick;
  bool running;
  bool in_axes;
  QPointF at;
  bool chosen;
  friend void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }
};

class GraphClicks : public GraphViewTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(GraphClicks, OnlyADoubleClickNearANodeInsideThePlotWhileStoppedChoosesIt) {
  // A single node lies at the origin.
  redraw(make_snapshot({"192.168.1.7"}, {}));
  // The click positions of the cases are distances from the origin, so the test stops if the node
  // lies elsewhere.
  ASSERT_EQ(view.graph_pos()->at(0).second, QPointF(0, 0));
  const bool running = GetParam().running;
  view.set_is_running([running] { return running; });
  QSignalSpy chosen(&view, &GraphView::nodeChosen);
  PlotClick click;
  click.dblclick = GetParam().dblclick;
  click.in_axes = GetParam().in_axes;
  click.data = GetParam().at;
  click.button = Qt::LeftButton;
  view.on_graph_click(click);
  ASSERT_EQ(chosen.size(), GetParam().chosen ? 1 : 0);
  // Without a signal the spy is empty and has no arguments to read.
  if (GetParam().chosen) {
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("192.168.1.7"));
  }
}

// The first case meets every condition; each of the others breaks exactly one: distance, double
// click, stopped state or being inside the plot.
INSTANTIATE_TEST_SUITE_P(
    Clicks, GraphClicks,
    ::testing::Values(ClickCase{"double_near", true, false, true, {0.09, 0}, true},
                      ClickCase{"double_at_0_1", true, false, true, {0.1, 0}, false},
                      ClickCase{"single", false, false, true, {0, 0}, false},
                      ClickCase{"while_running", true, true, true, {0, 0}, false},
                      ClickCase{"outside_plot", true, false, false, {0, 0}, false}),
    [](const auto& info) { return info.param.name; });

// graph_pos is null at this point, so the handler has to cope with a double click at the origin
// when there is nothing to search.
TEST_F(GraphViewTest, DoubleClicksBeforeTheFirstNodeDoNothing) {
  redraw(GraphSnapshot{});
  QSignalSpy chosen(&view, &GraphView::nodeChosen);
  view.on_graph_click(PlotClick{true, QPointF(0, 0), true, Qt::LeftButton});
  EXPECT_EQ(chosen.size(), 0);
}

// Goes the whole way from mouse event to signal. No running callback is set, and the view then
// counts as stopped.
TEST_F(GraphViewTest, DoubleClickOnANodeOfTheCanvasChoosesIt) {
  view.resize(600, 450);
  const auto s = test::sample_network();
  redraw(s);
  const auto& pos = *view.graph_pos();
  // The node with the largest x stands apart enough to be hit by its pixel.
  std::size_t target = 0;
  for (std::size_t i = 0; i < pos.size(); ++i) {
    if (pos[i].second.x() > pos[target].second.x()) target = i;
  }
  // Converts through the list just drawn, so it must come after the redraw. Rounding to a whole
  // pixel shifts the click slightly, which the picking distance of a tenth has to absorb.
  const QPoint pixel = plot::Transform(drawn()).to_pixel(pos[target].second).toPoint();
  QSignalSpy chosen(&view, &GraphView::nodeChosen);
  QTest::mouseClick(view.canvas(), Qt::LeftButton, {}, pixel);
  EXPECT_EQ(chosen.size(), 0);
  // The right button is used to show that any double click counts, not only one with the left
  // button. It must give exactly one signal, though Qt sends several events for it.
  QTest::mouseDClick(view.canvas(), Qt::RightButton, {}, pixel);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen.at(0).at(0).toString().toStdString(), pos[target].first);
}

}  // namespace
}  // namespace kavrelo
