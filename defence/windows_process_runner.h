#pragma once

#include "defence/process_runner.h"

namespace kavrelo {

// ProcessRunner on Windows, built on CreateProcessW with a command line quoted from argv
// (no command shell), no console window, and standard handles on NUL.
// A program given by bare name is looked up in the system folder, the Windows folder and
// then PATH, never in the current folder, so that a file planted there is not run.
// Threading: stateless; safe from any thread. Only the two NUL handles are inherited, so
// handles that other threads open meanwhile do not leak into the child.
class WindowsProcessRunner : public ProcessRunner {
 public:
  ToolOutcome run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout) override;
};

}  // namespace kavrelo
