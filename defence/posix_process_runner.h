#pragma once

#include <optional>
#include <string>

#include "defence/process_runner.h"

namespace kavrelo {

// ProcessRunner on POSIX systems, built on posix_spawn, which is safe in a multi-threaded
// process (no code of ours runs between fork and exec).
// The program is looked up by the parent before spawning, so that a tool that is not
// installed is told apart from one that runs and itself exits with 127.
// Threading: safe from any thread; holds only the search path it was given.
class PosixProcessRunner : public ProcessRunner {
 public:
  // Searches /usr/sbin and /sbin, where firewall tools live, then PATH as it is at each run:
  // a program of the same name earlier on a user's PATH never gets our rule.
  PosixProcessRunner() = default;
  // Searches only these directories (separated by ':').
  explicit PosixProcessRunner(std::string search_path);

  // "/usr/sbin:/sbin:" and PATH as it is now.
  static std::string default_search_path();

  ToolOutcome run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout) override;
  ToolOutcome run_for_output(const std::vector<std::string>& argv,
                             std::chrono::milliseconds timeout, std::string& output) override;

 private:
  ToolOutcome run_child(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                        std::string* output);

  std::optional<std::string> search_path_;
};

}  // namespace kavrelo
