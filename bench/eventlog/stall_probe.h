#pragma once

#include <chrono>
#include <cstdio>
#include <memory>

// Tells what a thread was doing when it stopped turning its event loop: the thread calls tick()
// from a short timer; a watchdog thread notices a tick that is late by more than the threshold
// and, while the stall lasts, samples the thread's user stack (through a signal whose handler
// records it into memory reserved beforehand) and its kernel stack, and notes how much of the
// stall the thread spent running, waiting for a CPU, or asleep. report() prints the longest
// stalls with their samples.
//
// Threading: construct, tick and destroy on the watched thread; report after stop(), on any
// thread. Where the platform offers no way to sample another thread, the probe only ticks.
class StallProbe {
 public:
  explicit StallProbe(std::chrono::milliseconds threshold);
  ~StallProbe();
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  void tick() noexcept;
  void stop();
  void report(std::FILE* out, int longest) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
