/*
 * Gives runners a fallback that refuses to capture output, and a common timeout message.
 */
#include "defence/process_runner.h"

namespace kavrelo {

ToolOutcome ProcessRunner::run_for_output(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds, std::string& output) {
  // Cleared although the call fails, so no text from an earlier run remains.
  output.clear();
  const std::string program = argv.empty() ? std::string() : argv.front();
  return {false, -1, program + ": no se puede leer su salida en este sistema"};
}

std::string timeout_error_text(const std::string& program, std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  // 10000 ms reads "10 s", while 1500 ms stays "1500 ms".
  const std::string amount =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return program + " no respondió en " + amount;
}

}  // namespace kavrelo
