#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "defence/tool_outcome.h"

namespace kavrelo {

// Runs one outside program as a child process: argv[0] names the program (looked up in the
// system folders first, then on the search path, when it holds no directory part), argv is
// handed over item by item with no command shell in between, standard input reads nothing,
// and the child inherits no other descriptor or handle of ours. The run waits at most
// `timeout`; a child still running then is killed and reaped, and the outcome is a failure.
// Threading: implementations keep no state that a run changes; safe from any thread, and
// the child is born in the calling thread's network namespace (Linux).
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Whatever the child prints is discarded.
  virtual ToolOutcome run(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout) = 0;
  // The same, with what the child prints on standard output and standard error gathered
  // into output (at most kMaxOutput bytes are kept).
  virtual ToolOutcome run_for_output(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds timeout, std::string& output);

  static constexpr std::size_t kMaxOutput = std::size_t{4} << 20;
};

// The runner of the platform this build runs on.
std::unique_ptr<ProcessRunner> make_platform_process_runner();

// "nft no respondió en 10 s": the failure text of a run that outlived its timeout.
std::string timeout_error_text(const std::string& program, std::chrono::milliseconds timeout);

}  // namespace kavrelo
