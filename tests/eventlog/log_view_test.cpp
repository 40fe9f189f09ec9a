/*
 * Tests the log view through what a user would see: painted pixels, visible lines, wrapped rows,
 * scrolling and the context menu signal. The fixture shows a real view over a line store; a test
 * appends to the store, calls lines_appended() to tell the view, and then inspects the result.
 * Pixel checks build on each other: line_at() gives the band of each line, and the colours are
 * collected from a grab of that band. The program has its own main because widgets need a
 * QApplication first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <map>
#include <set>
#include <string>

#include "eventlog/log_lines.h"
#include "views/log_view.h"

namespace kavrelo {
namespace {

// Pixels of exactly this colour count as unpainted in painted_colours(), so a test that reads
// pixels has to keep the view on this background.
const QColor kBackground("#2b2b2b");
const QColor kDefaultText("#f0f0f0");

class LogViewTest : public ::testing::Test {
 protected:
  LogLines lines;
  // Declared after lines because it is built from them; members are destroyed in reverse order, so
  // the store outlives the view.
  LogView view{lines};

  LogViewTest() {
    QFont font = view.font();
    font.setPixelSize(14);
    font.setStyleStrategy(QFont::NoAntialias);  // glyph pixels carry the exact pen colour
    view.setFont(font);
    view.set_colors(kBackground, kDefaultText);
    view.resize(420, 300);
    view.show();
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and a constructor
    // cannot contain one.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }

  // Changes the store only. The view takes the new lines into account when the test calls
  // lines_appended().
  void add(LogLevel level, const std::string& message, int count = 1) {
    for (int i = 0; i < count; ++i) lines.append("2024-05-01 10:00:00", level, message);
  }
  int row_height() const { return QFontMetrics(view.font()).lineSpacing(); }

  // For each line on screen, the vertical pixel band it occupies, found through line_at.
  std::map<std::size_t, std::pair<int, int>> bands() const {
    // Maps a line to its first and last y, both inclusive. Where the text ends above the bottom of
    // the viewport, line_at() still gives the last line, so that line's band also takes in the
    // empty space below.
    std::map<std::size_t, std::pair<int, int>> found;
    for (int y = 0; y < view.viewport()->height(); ++y) {
      const auto line = view.line_at(QPoint(10, y));
      if (!line) continue;
      // The first y at which a line is met creates its entry; later ones only move the end of the
      // band down.
      auto [it, fresh] = found.try_emplace(*line, y, y);
      if (!fresh) it->second.second = y;
    }
    return found;
  }

  // The colours painted in line i's band, other than the background.
  std::set<QRgb> painted_colours(std::size_t i) const {
    const QImage image = view.viewport()->grab().toImage();
    // at() throws if line i is not on screen, so callers need the line to be visible.
    const auto band = bands().at(i);
    std::set<QRgb> colours;
    for (int y = band.first; y <= band.second; ++y) {
      for (int x = 0; x < image.width(); ++x) {
        // Forces the alpha to opaque, as QColor::rgb() has it; otherwise equal colours could
        // compare as different.
        const QRgb c = image.pixel(x, y) | 0xff000000;
        if (c != kBackground.rgb()) colours.insert(c);
      }
    }
    return colours;
  }
};

TEST_F(LogViewTest, PaintsEachLineInItsTagColour) {
  const std::map<LogLevel, QColor> tags = {
      {LogLevel::Tcp, QColor("#61dafb")}, {LogLevel::Udp, QColor("#ffca28")},
      {LogLevel::Icmp, QColor("#d488ea")}, {LogLevel::Arp, QColor("#90caf9")},
      {LogLevel::Alert, QColor("#ff6b6b")}};
  for (const auto& [level, colour] : tags) view.set_tag_color(level, colour);
  const LogLevel order[] = {LogLevel::Info, LogLevel::Tcp, LogLevel::Udp,
                            LogLevel::Icmp, LogLevel::Arp, LogLevel::Alert};
  for (LogLevel level : order) add(level, "IIII MMMM " + std::string(level_text(level)));
  lines.append("2024-05-01 10:00:00", "debug", "IIII MMMM a level of another program");
  view.lines_appended();

  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // The seventh line, index 6, has a level outside the enum and no entry in order, so i < 6 also
    // keeps the array access in range. That line and the Info line, which has no tag, fall back to
    // the default text colour.
    const QColor expected = i < 6 && tags.count(order[i]) ? tags.at(order[i]) : kDefaultText;
    EXPECT_EQ(view.line_color(i), expected);
    EXPECT_EQ(painted_colours(i), std::set<QRgb>{expected.rgb()});
  }
}

TEST_F(LogViewTest, ChangingATagRecoloursLinesAlreadyShown) {
  view.set_tag_color(LogLevel::Alert, QColor("#ff6b6b"));
  add(LogLevel::Alert, "ALERTA: old line");
  view.lines_appended();
  ASSERT_EQ(painted_colours(0), std::set<QRgb>{QColor("#ff6b6b").rgb()});

  // No lines_appended() follows: the new colour has to reach lines the view already shows.
  view.set_tag_color(LogLevel::Alert, QColor("#FF3B30"));
  EXPECT_EQ(painted_colours(0), std::set<QRgb>{QColor("#FF3B30").rgb()});
  view.clear_tag_color(LogLevel::Alert);
  EXPECT_EQ(painted_colours(0), std::set<QRgb>{kDefaultText.rgb()});
  view.set_colors(QColor("#2b2b2b"), QColor("#000000"));
  EXPECT_EQ(view.line_color(0), QColor("#000000"));
}

TEST_F(LogViewTest, ShowsTheEndAfterEveryAppendEvenWhenScrolledUp) {
  add(LogLevel::Tcp, "packet", 200);
  view.lines_appended();
  ASSERT_FALSE(view.visible_lines().empty());
  EXPECT_EQ(view.visible_lines().back(), 199u);
  EXPECT_TRUE(view.at_end());

  view.verticalScrollBar()->setValue(10);
  EXPECT_FALSE(view.at_end());
  EXPECT_EQ(view.visible_lines().front(), 10u);
  QTest::keyClick(&view, Qt::Key_PageUp);
  EXPECT_LT(view.visible_lines().front(), 10u);

  // Indices 200 to 204 are added while the view is scrolled up, and the view has to jump back to
  // the end.
  add(LogLevel::Udp, "later", 5);
  view.lines_appended();
  EXPECT_TRUE(view.at_end());
  EXPECT_EQ(view.visible_lines().back(), 204u);
  EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
  // The last line ends at the bottom of the viewport.
  EXPECT_EQ(bands().rbegin()->second.second, view.viewport()->height() - 1);
}

// Wheel events as classic wheels (120 eighths a notch), smooth wheels and touchpads without
// pixel deltas (15 or 30) send them: however split, a turn scrolls as far as the same turn in
// whole notches, and back.
TEST_F(LogViewTest, WheelStepsOfAnySizeAddUpToWholeNotches) {
  struct Case {
    int eighths;  // one event's angle; negative scrolls down
    int events;
  };
  // Each product is a multiple of 120, so no part of a notch is left over for the next case. With
  // -45 the notches end inside an event: three events make -135, and the remaining -15 must count
  // towards the second notch.
  const Case cases[] = {{-15, 8}, {-30, 4}, {-15, 16}, {-30, 12}, {-60, 2}, {-45, 8}};
  add(LogLevel::Tcp, "packet", 200);
  view.lines_appended();
  auto turn = [this](int eighths, int events) {
    for (int i = 0; i < events; ++i) {
      const QPoint at(20, 20);
      // The pixel delta is empty, so the angle is the only measure of the turn.
      QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, eighths),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(view.viewport(), &wheel);
    }
    return view.visible_lines().front();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.events) + " x " + std::to_string(c.eighths));
    const int notches = c.eighths * c.events / 120;
    QTest::keyClick(&view, Qt::Key_Home);
    const std::size_t by_notches = turn(notches > 0 ? 120 : -120, std::abs(notches));
    // Requires at least one line per notch; without this, a view that ignored the wheel would pass
    // the comparisons below with 0 on both sides.
    ASSERT_GE(by_notches, static_cast<std::size_t>(std::abs(notches)));
    QTest::keyClick(&view, Qt::Key_Home);
    ASSERT_EQ(view.visible_lines().front(), 0u);
    EXPECT_EQ(turn(c.eighths, c.events), by_notches);
    EXPECT_EQ(turn(-c.eighths, c.events), 0u);
  }
}

TEST_F(LogViewTest, LineAtGivesTheWholeLineAlsoForWrappedRows) {
  // With no lines there is no nearest line to give, hence nullopt.
  EXPECT_EQ(view.line_at(QPoint(5, 5)), std::nullopt);
  add(LogLevel::Info, "short");
  std::string long_message;
  for (int i = 0; i < 40; ++i) long_message += "word" + std::to_string(i) + " ";
  add(LogLevel::Alert, long_message);
  add(LogLevel::Info, "two\nrows");
  add(LogLevel::Info, "after");
  view.lines_appended();

  const auto found = bands();
  ASSERT_EQ(found.size(), 4u);
  const int row = row_height();
  // Bands are contiguous, in order, and the long line spans several rows.
  EXPECT_EQ(found.at(0).first, 0);
  // Each band starts on the pixel after the previous one ends, so no y between the lines is left
  // without a line.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(found.at(i).first, found.at(i - 1).second + 1);
  EXPECT_GE(found.at(1).second - found.at(1).first + 1, 3 * row);
  EXPECT_GE(found.at(2).second - found.at(2).first + 1, 2 * row);
  // Steps of half a row height touch every row of the wrapped line, and x = 300 may lie beyond the
  // text of a short row.
  for (int y = found.at(1).first; y <= found.at(1).second; y += row / 2) {
    EXPECT_EQ(view.line_at(QPoint(300, y)), 1u) << y;
  }
  // Below the text the nearest line is the last one.
  EXPECT_EQ(view.line_at(QPoint(5, view.viewport()->height() - 1)), 3u);
  EXPECT_EQ(view.line_text(1), QString::fromStdString("[2024-05-01 10:00:00] " + long_message));
  EXPECT_EQ(view.line_text(2), QString("[2024-05-01 10:00:00] two\nrows"));
}

TEST_F(LogViewTest, WrapsAtWordBoundariesToTheWidth) {
  view.resize(220, 300);
  std::string words;
  for (int i = 0; i < 12; ++i) words += "alpha" + std::to_string(i) + " ";
  add(LogLevel::Tcp, words);
  add(LogLevel::Tcp, std::string(120, 'x'));  // no boundary at all: broken anywhere
  view.lines_appended();

  const QFontMetrics metrics(view.font());
  const int width = view.viewport()->width();
  const QStringList rows = view.wrapped_rows(0);
  ASSERT_GT(rows.size(), 2);
  // Joining without a separator must restore the line exactly: wrapping neither drops the space at
  // a break nor adds anything.
  EXPECT_EQ(rows.join(QString()), view.line_text(0));
  for (int r = 0; r < rows.size(); ++r) {
    // Trimmed because the space kept at the end of a row may hang over the edge; only the visible
    // text must fit.
    EXPECT_LE(metrics.horizontalAdvance(rows[r].trimmed()), width) << rows[r].toStdString();
    if (r + 1 < rows.size()) {
      EXPECT_TRUE(rows[r].endsWith(' ')) << rows[r].toStdString();
    }
  }
  const QStringList unbroken = view.wrapped_rows(1);
  EXPECT_GT(unbroken.size(), 1);
  EXPECT_EQ(unbroken.join(QString()), view.line_text(1));

  // Wider: fewer rows, from the cache of the new width.
  view.resize(800, 300);
  EXPECT_LT(view.wrapped_rows(0).size(), rows.size());
}

TEST_F(LogViewTest, RightButtonPressAsksForTheContextMenu) {
  add(LogLevel::Tcp, "10.0.0.1 -> 10.0.0.2", 3);
  view.lines_appended();
  QSignalSpy spy(&view, &LogView::contextMenuRequested);
  const QPoint at(30, 5);
  // The press alone must raise the signal, as no release is sent. It carries the viewport position
  // first and the global position second.
  QTest::mousePress(view.viewport(), Qt::RightButton, Qt::NoModifier, at);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toPoint(), at);
  EXPECT_EQ(spy.at(0).at(1).toPoint(), view.viewport()->mapToGlobal(at));
  // A left press must leave the count at 1.
  QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(spy.count(), 1);
}

}  // namespace
}  // namespace kavrelo

int main(int argc, char** argv) {
  // Has to come before the QApplication is constructed, since Qt picks its platform plugin there.
  // A platform already set in the environment is kept; otherwise the tests run without a display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
