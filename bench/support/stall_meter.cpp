/*
 * Records the longest gap between timeouts of a repeating timer, restarting the measurement at
 * each start().
 */
#include "stall_meter.h"

#include <algorithm>

namespace kavrelo::bench {

StallMeter::StallMeter() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kPeriodMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (on_turn) on_turn();
    // Read after on_turn, so the callback's own running time counts towards this gap.
    const qint64 now = clock_.nsecsElapsed();
    longest_ns_ = std::max(longest_ns_, now - last_ns_);
    last_ns_ = now;
  });
}

void StallMeter::start() {
  clock_.start();
  last_ns_ = 0;
  longest_ns_ = 0;
  timer_.start();
}

double StallMeter::longest_late_ms() const { return std::max(0.0, longest_ms() - kPeriodMs); }

}  // namespace kavrelo::bench
