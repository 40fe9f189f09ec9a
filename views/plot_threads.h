#pragma once

#include <functional>

namespace kavrelo::plot::detail {

// Runs job(t) for t in [0, threads) on as many threads, the caller's among them, and returns
// once all are done; a thread that cannot be started leaves its share to the caller. job is
// called concurrently and must be safe for that.
void on_threads(unsigned threads, const std::function<void(unsigned)>& job);

}  // namespace kavrelo::plot::detail
