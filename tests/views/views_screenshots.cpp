// Renders the graph and statistics tabs in each theme to PNG files, to look at them:
//   views_screenshots OUT_DIR   (writes graph_<theme>.png and stats_<theme>.png)
#include <QApplication>
#include <QDir>
#include <QPalette>
#include <cstdio>

#include "tests/views/sample_data.h"
#include "views/graph_view.h"
#include "views/stats_view.h"

using namespace kavrelo;

namespace {

// Roughly what the main window gives a tab: FG behind it and the appearance's text colour.
void dress_as_tab(QWidget& w, const ThemePalette& p, bool light) {
  QPalette pal = w.palette();
  pal.setColor(QPalette::Window, QColor(QString::fromStdString(p.fg)));
  pal.setColor(QPalette::WindowText, light ? QColor("#1d1d1f") : QColor("#f0f0f0"));
  w.setPalette(pal);
  // Makes Qt paint the Window colour set above behind the widget's own content.
  w.setAutoFillBackground(true);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so the variable has to be set
  // before that. A value already in the environment wins; otherwise the offscreen plugin lets the
  // program run without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Without an argument the images go to the current directory.
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);
  const QSize tab(900, 620);

  const GraphSnapshot graph = test::sample_network();
  StatsSample sample;
  sample.rate = 48.26;
  sample.protocol_counts = {{LogLevel::Tcp, 1240},
                            {LogLevel::Udp, 410},
                            {LogLevel::Info, 160},
                            {LogLevel::Icmp, 120},
                            {LogLevel::Arp, 90}};

  for (const auto& theme : test::theme_palettes()) {
    GraphView graph_view;
    dress_as_tab(graph_view, theme.palette, theme.apple);
    graph_view.resize(tab);
    // A new view and a count of zero make redraw compute a layout for each theme. The layout's
    // random source has a fixed seed, so the nodes land in the same places in every graph image.
    int known = 0;
    graph_view.redraw(graph, known, theme.palette, theme.apple);
    const QString graph_file = out + "/graph_" + QString::fromStdString(theme.file_name) + ".png";
    // grab() renders the widget without showing it. A failed save ends the run with status 1, and
    // images written before it stay on disk.
    if (!graph_view.grab().save(graph_file)) return 1;

    StatsView stats_view;
    dress_as_tab(stats_view, theme.palette, theme.apple);
    stats_view.resize(tab);
    stats_view.refresh(sample, theme.palette, test::protocol_colors());
    const QString stats_file = out + "/stats_" + QString::fromStdString(theme.file_name) + ".png";
    if (!stats_view.grab().save(stats_file)) return 1;
    std::printf("%s\n%s\n", qPrintable(graph_file), qPrintable(stats_file));
  }
  return 0;
}
