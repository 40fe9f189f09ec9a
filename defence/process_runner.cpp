#include "defence/process_runner.h"

namespace kavrelo {

std::string timeout_error_text(const std::string& program, std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  const std::string amount =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return program + " no respondió en " + amount;
}

}  // namespace kavrelo
