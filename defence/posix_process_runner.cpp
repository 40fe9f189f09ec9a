#include "defence/posix_process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace kavrelo {

namespace {

std::string error_text(int err) { return std::generic_category().message(err); }

// Owns a posix_spawn_file_actions_t.
class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Owns a posix_spawnattr_t.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

bool is_executable_file(const std::string& path, int& err) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode) || faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    err = EACCES;
    return false;
  }
  return true;
}

// Finds the program as execvp would: a name with a slash is taken as it is, otherwise the
// first executable regular file of that name in the search path. On failure err tells why
// (EACCES when one was found but may not be run, ENOENT when none was found).
std::optional<std::string> find_program(const std::string& program, std::string_view search_path,
                                        int& err) {
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program, err)) return program;
    return std::nullopt;
  }
  err = ENOENT;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string candidate(dir);
    candidate += '/';
    candidate += program;
    int candidate_err = 0;
    if (is_executable_file(candidate, candidate_err)) return candidate;
    if (candidate_err == EACCES) err = EACCES;
  }
  return std::nullopt;
}

std::string default_search_path() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  return dirs + ":/usr/sbin:/sbin";
}

}  // namespace

PosixProcessRunner::PosixProcessRunner(std::string search_path)
    : search_path_(std::move(search_path)) {}

ToolOutcome PosixProcessRunner::run(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds timeout) {
  if (argv.empty() || argv.front().empty()) return {false, -1, "no se indicó ningún programa"};
  const std::string& program = argv.front();

  int err = 0;
  const std::optional<std::string> path =
      find_program(program, search_path_ ? *search_path_ : default_search_path(), err);
  if (!path) return {false, -1, program + ": " + error_text(err)};

  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return {false, -1, program + ": " + error_text(ENOMEM)};
  // Nothing to read, and whatever the child prints goes nowhere.
  int rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  // The child starts with no blocked and no ignored signals, whatever the calling thread had.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.get(), &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.get(), &all);
  if (rc == 0) rc = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return {false, -1, program + ": " + error_text(rc)};

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, path->c_str(), actions.get(), attributes.get(), args.data(), environ);
  if (rc != 0) return {false, -1, program + ": " + error_text(rc)};

  // Poll rather than block, so that the wait is bounded without a SIGCHLD handler (which
  // would clash with those a toolkit installs); the pause grows to at most 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      const int wait_err = errno;
      kill(pid, SIGKILL);
      return {false, -1, program + ": " + error_text(wait_err)};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return {false, -1, timeout_error_text(program, timeout)};
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }

  if (WIFEXITED(status)) return {true, WEXITSTATUS(status), {}};
  if (WIFSIGNALED(status)) {
    return {false, -1, program + " terminó por la señal " + std::to_string(WTERMSIG(status))};
  }
  return {false, -1, program + " terminó de forma inesperada"};
}

std::unique_ptr<ProcessRunner> make_platform_process_runner() {
  return std::make_unique<PosixProcessRunner>();
}

}  // namespace kavrelo
