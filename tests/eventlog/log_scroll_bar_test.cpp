// The log view's scroll bar repaints only when its look changes: what was last painted is always
// where the style puts the handle now, and a flood into a long log (the range grows on every
// drain, the handle stays at the end) paints it no more than a few times.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "eventlog/log_lines.h"
#include "views/log_view.h"

namespace kavrelo {
namespace {

// Where the style puts the handle of a bar in its present state.
QRect handle_of(const QScrollBar& bar) {
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.subControls = QStyle::SC_All;
  option.orientation = bar.orientation();
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.sliderPosition = bar.sliderPosition();
  option.sliderValue = bar.value();
  option.singleStep = bar.singleStep();
  option.pageStep = bar.pageStep();
  if (bar.orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
  return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                     &bar);
}

// Records every paint of the bar and where the handle was then.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QScrollBar& bar) : bar_(bar) { bar.installEventFilter(this); }
  int paints = 0;
  QRect painted_handle;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      painted_handle = handle_of(bar_);
    }
    return false;
  }

 private:
  QScrollBar& bar_;
};

class LogScrollBarTest : public ::testing::Test {
 protected:
  LogLines lines;
  LogView view{lines};

  LogScrollBarTest() {
    view.resize(500, 300);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  void add(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string message = "linea ";  // appended: GCC 12 at -O3 misreads "literal" + to_string
      message += std::to_string(lines.size());
      lines.append("2024-05-01 10:00:00", LogLevel::Tcp, message);
    }
    view.lines_appended();
  }
  void key(Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
  }
};

TEST_F(LogScrollBarTest, WhatWasPaintedIsWhereTheHandleIsAndAFloodPaintsItRarely) {
  QScrollBar& bar = *view.verticalScrollBar();
  PaintWatch watch(bar);
  bar.repaint();  // what the screen shows from the start
  struct Step {
    const char* name;
    std::function<void()> act;
    int most_paints;  // of the bar during the step; -1: any number
  };
  const std::vector<Step> steps = {
      {"a few lines", [&] { add(3); }, -1},
      {"a screenful more: the handle shrinks", [&] { add(200); }, -1},
      {"a flood into a long log", [&] {
         add(200000);
         for (int drain = 0; drain < 300; ++drain) {
           add(3000);
           QApplication::processEvents();
         }
       }, 3},
      {"to the top", [&] { key(Qt::Key_Home); }, -1},
      {"a few pages down", [&] { for (int i = 0; i < 3; ++i) key(Qt::Key_PageDown); }, -1},
      {"to the middle", [&] { bar.setValue(bar.maximum() / 2); }, -1},
      {"lines come while the middle is read", [&] {
         bar.setValue(bar.maximum() / 3);
         QApplication::processEvents();
         lines.append("2024-05-01 10:00:00", LogLevel::Udp, "una mas");
         view.lines_appended();  // back to the end, as every insertion does
       }, -1},
      {"to the end", [&] { key(Qt::Key_End); }, -1},
      {"a narrower and taller view", [&] { view.resize(400, 450); }, -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int before = watch.paints;
    step.act();
    QApplication::processEvents();
    ASSERT_GT(watch.paints, 0);
    if (step.most_paints >= 0) {
      EXPECT_LE(watch.paints - before, step.most_paints);
    }
    const QRect now = handle_of(bar);
    // The style rounds the handle of a long range by a pixel to and fro at the ends.
    EXPECT_EQ(watch.painted_handle.size(), now.size());
    EXPECT_LE(std::abs(watch.painted_handle.top() - now.top()), 1)
        << "painted at " << watch.painted_handle.top() << ", now at " << now.top();
  }
}

}  // namespace
}  // namespace kavrelo
