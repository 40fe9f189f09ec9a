#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrelo::test {

// A temporary folder holding fake command-line tools: small shell scripts that record their
// arguments and process id, print to standard output and standard error, and then do what
// the test asked (exit with a status, sleep, die by a signal). Removed by the destructor.
class FakeToolDir {
 public:
  FakeToolDir();
  ~FakeToolDir();
  FakeToolDir(const FakeToolDir&) = delete;
  FakeToolDir& operator=(const FakeToolDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes the tool `name` whose last shell command is `then` (e.g. "exit 1").
  void add(const std::string& name, const std::string& then, bool executable = true);

  // The arguments of the tool's last run (program name excluded), or nothing if it never ran.
  std::optional<std::vector<std::string>> arguments(const std::string& name) const;
  // The program name the tool was started under ($0, folder removed).
  std::string program_name(const std::string& name) const;
  // The process id of the tool's last run, or -1.
  int pid(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace kavrelo::test
