#pragma once

#include <QString>
#include <string>
#include <vector>

namespace kavrelo::plot {

// value in fixed notation with the given decimals, rounded like printf's "%.*f" and with a
// point whatever the locale.
std::string format_fixed(double value, int decimals);

// Tick values at a nice step (1, 2, 2.5 or 5 times a power of ten) within [lo, hi], at most
// max_intervals + 1 of them, at least two where the range allows.
std::vector<double> nice_ticks(double lo, double hi, int max_intervals);
// Tick labels with the fewest decimals that tell the steps apart, minus as U+2212.
std::vector<QString> tick_labels(const std::vector<double>& ticks);

}  // namespace kavrelo::plot
