#pragma once

#include <optional>
#include <string>

#include "defence/process_runner.h"

namespace kavrelo {

// ProcessRunner on Windows, built on CreateProcessW with a command line quoted from argv
// (no command shell), no console window, standard input on NUL and the output on NUL (run) or
// gathered (run_for_output).
// A program given by bare name is looked up, with and without ".exe", in the system folder,
// the Windows folder and then PATH as it is at each run, never in a current folder: a search
// folder counts only when it is absolute, "X:\", "X:/" or a UNC path ("\\server\share");
// empty, relative, root-relative ("\dir") and drive-relative ("C:", "C:.", "C:dir") entries,
// which name some current folder, are skipped, so that a program planted there is not run.
// A child that ends by an unhandled exception (an NTSTATUS exit code such as 0xC0000005) did
// not end on its own: like a signal death on POSIX, the outcome is a failure.
// Threading: holds only the search path it was given; safe from any thread. Only the child's
// standard handles (NUL, and the output pipe's end) are inherited, so handles that other
// threads open meanwhile do not leak into the child.
class WindowsProcessRunner : public ProcessRunner {
 public:
  WindowsProcessRunner() = default;
  // Searches only these folders (UTF-8, separated by ';'), under the same rules.
  explicit WindowsProcessRunner(std::string search_path);

  ToolOutcome run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout) override;
  // Standard output and standard error go into one pipe, read while the child runs.
  ToolOutcome run_for_output(const std::vector<std::string>& argv,
                             std::chrono::milliseconds timeout, std::string& output) override;

 private:
  // output: null to discard what the child prints.
  ToolOutcome run_child(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                        std::string* output);

  std::optional<std::string> search_path_;
};

}  // namespace kavrelo
