/*
 * Splits a job into numbered shares, one thread each, with share 0 run by the caller.
 */
#include "views/plot_threads.h"

#include <QThread>
#include <algorithm>

#include <system_error>
#include <thread>
#include <vector>

namespace kavrelo::plot::detail {

void on_threads(unsigned threads, const std::function<void(unsigned)>& job) {
  std::vector<std::thread> workers;
  std::vector<unsigned> left_over;
  workers.reserve(threads);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      // t is copied because the loop changes it; job can be a reference since the workers are
      // joined before the return.
      workers.emplace_back([&job, t] { job(t); });
    } catch (const std::system_error&) {
      left_over.push_back(t);
    }
  }
  job(0u);
  for (unsigned t : left_over) job(t);
  for (auto& w : workers) w.join();
}

unsigned usable_cores() {
  return static_cast<unsigned>(std::max(1, QThread::idealThreadCount()));
}

}  // namespace kavrelo::plot::detail
