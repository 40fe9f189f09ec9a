#pragma once

#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "analysis/log_level.h"
#include "analysis/traffic_graph.h"
#include "views/plot_canvas.h"
#include "views/theme_palette.h"

class QFrame;
class QLabel;

namespace kavrelo {

// "PPS: {rate}" with one decimal ("PPS: 12.5" for 12.46), whatever the locale.
std::string format_pps(double rate);
// "Paquetes Totales: {total}".
std::string format_total_packets(std::uint64_t total);

// The tab "Estadísticas": packet rate and total in metrics_frame, and the pie chart of the
// packets per level in dist_chart_frame. Shows "PPS: 0.0", "Paquetes Totales: 0" and an empty
// plot until the first refresh.
//
// Threading: GUI thread only. refresh() works on the sample it is given (taken by get_stats,
// which holds the model's lock only while it copies).
class StatsView : public QWidget {
  Q_OBJECT

 public:
  explicit StatsView(QWidget* parent = nullptr);

  // One refresh: the two labels, then the pie in the order of the counts, coloured from
  // protocol_colors (ACCENT for a level without a colour), texts and title in ACCENT on FG.
  void refresh(const StatsSample& sample, const ThemePalette& palette,
               const std::vector<std::pair<LogLevel, std::string>>& protocol_colors);

  QFrame* metrics_frame() const { return metrics_frame_; }
  QLabel* pps_label() const { return pps_label_; }
  QLabel* total_packets_label() const { return total_packets_label_; }
  QFrame* dist_chart_frame() const { return dist_chart_frame_; }
  PlotCanvas* stats_canvas() const { return stats_canvas_; }
  plot::Figure& stats_fig() { return stats_canvas_->figure(); }
  plot::Axes& stats_ax() { return stats_canvas_->axes(); }

 private:
  QFrame* metrics_frame_;
  QLabel* pps_label_;
  QLabel* total_packets_label_;
  QFrame* dist_chart_frame_;
  PlotCanvas* stats_canvas_;
};

}  // namespace kavrelo
