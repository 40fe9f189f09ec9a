#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace kavrelo::bench {

// The longest gap between the turns of a 5 ms timer, i.e. how long the event loop was busy.
// Threading: the thread of its event loop only.
class StallMeter {
 public:
  static constexpr int kPeriodMs = 5;

  StallMeter();
  void start();
  void stop() { timer_.stop(); }
  double longest_ms() const { return double(longest_ns_) / 1e6; }
  // How much later than its period the latest turn came at worst.
  double longest_late_ms() const;
  std::function<void()> on_turn;  // told of every turn when set

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ns_ = 0;
  qint64 longest_ns_ = 0;
};

}  // namespace kavrelo::bench
