#include "views/stats_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "views/plot_ticks.h"

namespace kavrelo {
namespace {

constexpr int kPad = 10;
constexpr int kCornerRadius = 8;

QColor color_of(const std::string& hex) { return QColor(QString::fromStdString(hex)); }

// A rounded panel that sets itself off from the tab in the light and the dark appearance.
// Painted here rather than by a style sheet, which would stop the labels inside from
// inheriting the window's text colour.
class RoundedFrame : public QFrame {
 public:
  RoundedFrame(const QString& name, QWidget* parent) : QFrame(parent) { setObjectName(name); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 128, 128, 40));
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  }
};

QLabel* metric_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSize(16);
  font.setBold(true);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

std::string format_pps(double rate) { return "PPS: " + plot::format_fixed(rate, 1); }

std::string format_total_packets(std::uint64_t total) {
  return "Paquetes Totales: " + std::to_string(total);
}

StatsView::StatsView(QWidget* parent) : QWidget(parent) {
  // Every cell keeps 10 px on each side, so neighbouring cells stand 20 px apart.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(kPad, kPad, kPad, kPad);
  grid->setSpacing(2 * kPad);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(1, 1);

  metrics_frame_ = new RoundedFrame(QStringLiteral("metrics_frame"), this);
  auto* metrics = new QGridLayout(metrics_frame_);
  metrics->setContentsMargins(0, kPad, 0, kPad);
  for (int c = 0; c < 3; ++c) metrics->setColumnStretch(c, 1);
  pps_label_ = metric_label(QStringLiteral("PPS: 0.0"), metrics_frame_);
  total_packets_label_ = metric_label(QStringLiteral("Paquetes Totales: 0"), metrics_frame_);
  metrics->addWidget(pps_label_, 0, 0);
  metrics->addWidget(total_packets_label_, 0, 1);
  grid->addWidget(metrics_frame_, 0, 0);

  dist_chart_frame_ = new RoundedFrame(QStringLiteral("dist_chart_frame"), this);
  auto* chart = new QVBoxLayout(dist_chart_frame_);
  chart->setContentsMargins(kPad, kPad, kPad, kPad);
  stats_canvas_ = new PlotCanvas(QSizeF(5.0, 3.0), dist_chart_frame_);
  chart->addWidget(stats_canvas_);
  grid->addWidget(dist_chart_frame_, 1, 0);

  // Until the first refresh the chart area stays empty: no figure colour, frame or ticks,
  // so the panel shows through in every theme.
  stats_fig().set_facecolor(Qt::transparent);
  stats_ax().set_frame_on(false);
  stats_ax().set_ticks_visible(false);
  stats_canvas_->draw();
}

void StatsView::refresh(const StatsSample& sample, const ThemePalette& palette,
                        const std::vector<std::pair<LogLevel, std::string>>& protocol_colors) {
  std::uint64_t total = 0;
  for (const auto& [level, count] : sample.protocol_counts) total += count;
  pps_label_->setText(QString::fromStdString(format_pps(sample.rate)));
  total_packets_label_->setText(QString::fromStdString(format_total_packets(total)));

  plot::Axes& axes = stats_ax();
  axes.clear();
  const QColor fg = color_of(palette.fg), accent = color_of(palette.accent);
  stats_fig().set_facecolor(fg);
  // The plot area itself shows neither frame nor ticks: only the pie and the title.
  axes.set_frame_on(false);
  axes.set_ticks_visible(false);

  if (total > 0) {
    std::vector<double> sizes;
    std::vector<QString> labels;
    std::vector<QColor> colors;
    for (const auto& [level, count] : sample.protocol_counts) {
      sizes.push_back(static_cast<double>(count));
      const std::string_view name = level_text(level);
      labels.push_back(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
      auto it = std::find_if(protocol_colors.begin(), protocol_colors.end(),
                             [level = level](const auto& entry) { return entry.first == level; });
      colors.push_back(it != protocol_colors.end() ? color_of(it->second) : accent);
    }
    // The percentages stand on the wedges, one of which may have ACCENT's own colour: a thin
    // FG outline keeps them legible there.
    axes.pie(sizes, labels, colors, 90.0, accent, true, fg);
  }
  axes.set_title(QStringLiteral("Distribución de Protocolos"), accent);
  stats_canvas_->draw();
}

}  // namespace kavrelo
