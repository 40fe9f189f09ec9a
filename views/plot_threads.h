#pragma once

#include <functional>

namespace kavrelo::plot::detail {

// Runs job(t) for t in [0, threads) on as many threads, the caller's among them, and returns
// once all are done; a thread that cannot be started leaves its share to the caller. job is
// called concurrently and must be safe for that.
void on_threads(unsigned threads, const std::function<void(unsigned)>& job);

// The processors this process may run on (its affinity, as taskset or a container limits
// it), at least 1.
unsigned usable_cores();

}  // namespace kavrelo::plot::detail
