/*
 * Chooses the ticks of an axis and writes numbers as text. The spacing that nice_ticks settles on
 * is what tick_labels derives one common number of decimals from.
 */
#include "views/plot_ticks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace kavrelo::plot {

std::string format_fixed(double value, int decimals) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "nan";
  return std::string(buffer, result.ptr);
}

std::vector<double> nice_ticks(double lo, double hi, int max_intervals) {
  // Written as !(hi > lo) so that NaN limits are turned away too.
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || max_intervals < 1) return {};
  const double raw = (hi - lo) / max_intervals;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  // Candidate steps from a decade below to a decade above; take the smallest that fits,
  // and go finer while fewer than two ticks fall in the range.
  static constexpr double kSteps[] = {0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 2.5, 5.0, 10.0, 20.0};
  // For 0 to 10 in 4 intervals raw is 2.5 and mag 1, so the step is 2.5.
  int index = 0;
  while (index < 9 && kSteps[index] * mag < raw * (1.0 - 1e-9)) ++index;
  std::vector<double> ticks;
  // For 1 to 9 in 2 intervals a step of 5 leaves only the tick 5, so 2.5 is tried and gives 2.5, 5
  // and 7.5.
  for (; index >= 0; --index) {
    const double step = kSteps[index] * mag;
    const double eps = step * 1e-9;
    const double first = std::ceil((lo - eps) / step), last = std::floor((hi + eps) / step);
    ticks.clear();
    // Multiplying a whole index keeps rounding errors from adding up; eps saves ticks lying on a
    // limit.
    for (double i = first; i <= last; i += 1.0) {
      const double v = i * step;
      ticks.push_back(std::abs(v) < eps ? 0.0 : v);
    }
    if (ticks.size() >= 2) break;
  }
  return ticks;
}

std::vector<QString> tick_labels(const std::vector<double>& ticks) {
  int decimals = 0;
  auto exact = [](double v, int d) {
    const double scaled = v * std::pow(10.0, d);
    return std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, std::abs(scaled));
  };
  const double unit = ticks.size() >= 2 ? ticks[1] - ticks[0] : (ticks.empty() ? 1.0 : ticks[0]);
  while (decimals < 8 && !exact(unit, decimals)) ++decimals;
  std::vector<QString> labels;
  labels.reserve(ticks.size());
  // Values that would round to zero are printed as 0, which avoids a "-0.0": with one decimal,
  // those below 0.05.
  const double zero = 0.5 * std::pow(10.0, -decimals);
  for (double v : ticks) {
    QString text = QString::number(std::abs(v) < zero ? 0.0 : v, 'f', decimals);
    if (text.startsWith(u'-')) text.replace(0, 1, QChar(0x2212));
    labels.push_back(text);
  }
  return labels;
}

}  // namespace kavrelo::plot
