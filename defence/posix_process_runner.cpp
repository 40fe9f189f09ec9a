#include "defence/posix_process_runner.h"

#include <fcntl.h>
#include <poll.h>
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


// Owns the two ends of a pipe.
class Pipe {
 public:
  explicit Pipe(bool wanted) {
    if (wanted && pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Reads what the pipe holds, waiting at most `wait` for something; closes the read end at
// the end of the stream. Past kMaxOutput bytes the rest is read and dropped.
void read_available(Pipe& pipe, std::chrono::steady_clock::duration wait, std::string& output) {
  pollfd fd{pipe.read_end(), POLLIN, 0};
  const int ms = static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  int timeout_ms = ms;
  while (pipe.read_end() >= 0 && poll(&fd, 1, timeout_ms) > 0) {
    char buffer[16384];
    const ssize_t n = ::read(pipe.read_end(), buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room =
          ProcessRunner::kMaxOutput - std::min(output.size(), ProcessRunner::kMaxOutput);
      output.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      pipe.close_read();
    }
    timeout_ms = 0;
  }
}

}  // namespace

std::string PosixProcessRunner::default_search_path() {
  const char* path = std::getenv("PATH");
  return std::string("/usr/sbin:/sbin:") + (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}

PosixProcessRunner::PosixProcessRunner(std::string search_path)
    : search_path_(std::move(search_path)) {}

ToolOutcome PosixProcessRunner::run(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds timeout) {
  return run_child(argv, timeout, nullptr);
}

ToolOutcome PosixProcessRunner::run_for_output(const std::vector<std::string>& argv,
                                               std::chrono::milliseconds timeout,
                                               std::string& output) {
  output.clear();
  return run_child(argv, timeout, &output);
}

ToolOutcome PosixProcessRunner::run_child(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds timeout,
                                          std::string* output) {
  if (argv.empty() || argv.front().empty()) return {false, -1, "no se indicó ningún programa"};
  const std::string& program = argv.front();

  int err = 0;
  const std::optional<std::string> path =
      find_program(program, search_path_ ? *search_path_ : default_search_path(), err);
  if (!path) return {false, -1, program + ": " + error_text(err), err == ENOENT};

  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return {false, -1, program + ": " + error_text(ENOMEM)};
  Pipe pipe(output != nullptr);
  if (output != nullptr && !pipe.ok()) return {false, -1, program + ": " + error_text(errno)};
  // Nothing to read; what the child prints goes to the pipe, or nowhere.
  int rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = output != nullptr
             ? posix_spawn_file_actions_adddup2(actions.get(), pipe.write_end(), 1)
             : posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  // Descriptors opened without close-on-exec elsewhere in the process (a capture socket,
  // an event descriptor) must not reach the tool.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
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
  pipe.close_write();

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
    const auto wait = std::min<std::chrono::steady_clock::duration>(pause, deadline - now);
    if (pipe.read_end() >= 0) {
      read_available(pipe, wait, *output);
    } else {
      std::this_thread::sleep_for(wait);
    }
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  // What the child printed last, up to the end of the pipe (a grandchild that keeps it open
  // gets no more than a short grace).
  if (pipe.read_end() >= 0) {
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (pipe.read_end() >= 0 && std::chrono::steady_clock::now() < grace) {
      read_available(pipe, std::chrono::milliseconds(10), *output);
    }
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
