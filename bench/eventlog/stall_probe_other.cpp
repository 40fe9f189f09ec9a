#include "stall_probe.h"

// No way to sample another thread here: the probe only ticks and reports nothing.
struct StallProbe::State {};

StallProbe::StallProbe(std::chrono::milliseconds) : state_(std::make_unique<State>()) {}
StallProbe::~StallProbe() = default;
void StallProbe::tick() noexcept {}
void StallProbe::stop() {}
void StallProbe::report(std::FILE* out, int) const {
  std::fprintf(out, "  stall probe: not available on this platform\n");
}
