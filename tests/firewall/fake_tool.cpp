/*
 * Plays a command-line tool with a shell script in a temporary folder of its own. The script first
 * records its pid, name and arguments in side files, then prints a line on each stream and runs
 * the caller's last command. The readers look only at those files, so they depend on the script
 * having run, and each run overwrites the one before.
 */
#include "tests/firewall/fake_tool.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavrelo::test {

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

FakeToolDir::FakeToolDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "kavrelo_fake_XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ then holds the real name.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

FakeToolDir::~FakeToolDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void FakeToolDir::add(const std::string& name, const std::string& then, bool executable) {
  const std::string base = path_ + "/" + name;
  const std::filesystem::path script = path_ + "/" + name;
  {
    // The inner scope closes the file before it can be run, as Linux refuses to execute one still
    // open for writing.
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "echo $$ > '" << base << ".pid'\n"
        << "basename \"$0\" > '" << base << ".name'\n"
        << "printf '%s\\n' \"$@\" > '" << base << ".args'\n"
        << "echo 'fake tool output on stdout'\n"
        << "echo 'fake tool output on stderr' >&2\n"
        << then << "\n";
  }
  chmod(script.c_str(), executable ? 0755 : 0644);
}

std::optional<std::vector<std::string>> FakeToolDir::arguments(const std::string& name) const {
  const std::filesystem::path file = path_ + "/" + name + ".args";
  if (!std::filesystem::exists(file)) return std::nullopt;
  std::vector<std::string> args;
  std::istringstream in(read_file(file));
  // One line is one argument, so an argument containing a newline would come back as two.
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

std::string FakeToolDir::program_name(const std::string& name) const {
  std::string text = read_file(path_ + "/" + name + ".name");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int FakeToolDir::pid(const std::string& name) const {
  const std::string text = read_file(path_ + "/" + name + ".pid");
  return text.empty() ? -1 : std::atoi(text.c_str());
}

}  // namespace kavrelo::test
