/*
 * Builds and tears down the network namespaces that tests run in, by starting the ip and sysctl
 * tools as child processes. Short commands go through run_command, which collects their output and
 * exit status; long-running ones go through spawn, which remembers their pids so that the
 * destructor can end them before deleting the namespaces. A NetnsPair reports a failed set-up
 * through ok() and error() instead of throwing, so callers must check it first. ThreadInNetns
 * moves only the calling thread, for code that has to open its sockets inside a namespace.
 */
#include "tests/support/netns.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/root_guard.h"

// POSIX leaves this declaration to the program. It is passed on so that children inherit the
// environment, PATH included.
extern char** environ;

namespace kavrelo::test {

bool running_as_root() { return geteuid() == 0; }

// Only the exact text "true" counts; CI=1 does not.
bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

bool have_tool(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // System tools often live in the sbin folders, which may be absent from a user's PATH.
  dirs += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  // The last entry has no colon after it, so its end is the string's size; start then becomes size
  // + 1 and the loop stops.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

namespace {

// The pointers refer to the strings in argv, which must outlive the result. The closing null marks
// the end of the list for posix_spawnp.
std::vector<char*> to_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string unique_suffix() {
  static std::atomic<int> counter{0};
  return std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms) {
  CommandResult result;
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of children started by other threads. The copies made
  // for descriptors 1 and 2 do not carry the flag, so this child keeps those.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  auto args = to_argv(argv);
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the read below would never see the end of the
  // output.
  close(pipe_fds[1]);
  // posix_spawnp returns the error number itself rather than setting errno. The exit status stays
  // -1.
  if (rc != 0) {
    close(pipe_fds[0]);
    result.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  bool killed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    int n = poll(&pfd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    // A timeout of poll is not handled here: the next round finds no time left and kills the
    // child.
    if (n <= 0) continue;
    ssize_t got = read(pipe_fds[0], buf, sizeof buf);
    if (got <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal keeps the status -1, whether the signal came from here or elsewhere.
  if (!killed && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

NetnsPair::NetnsPair() {
  const std::string suffix = unique_suffix();
  a_ = "kvt_a" + suffix;
  b_ = "kvt_b" + suffix;
  // veth names are per namespace; create them in a with temporary unique names first.
  const std::string tmp_a = "kv" + suffix + "a", tmp_b = "kv" + suffix + "b";
  // ok_ stays false during the set-up, so error_ decides: the first failure is kept with its
  // command and output, and the remaining steps are skipped.
  auto step = [&](const std::vector<std::string>& argv) {
    if (!ok_ && !error_.empty()) return;
    CommandResult r = run_command(argv);
    if (r.exit_status != 0) {
      error_ = "command failed:";
      for (const auto& a : argv) error_ += " " + a;
      error_ += ": " + r.output;
    }
  };
  step({"ip", "netns", "add", a_});
  step({"ip", "netns", "add", b_});
  step({"ip", "-n", a_, "link", "add", tmp_a.substr(0, 15), "type", "veth", "peer", "name",
        tmp_b.substr(0, 15), "netns", b_});
  step({"ip", "-n", a_, "link", "set", tmp_a.substr(0, 15), "name", kIfA});
  step({"ip", "-n", b_, "link", "set", tmp_b.substr(0, 15), "name", kIfB});
  step({"ip", "-n", a_, "addr", "add", std::string(kAddrA) + "/24", "dev", kIfA});
  step({"ip", "-n", b_, "addr", "add", std::string(kAddrB) + "/24", "dev", kIfB});
  // The order matters: the kernel refuses a route over an interface that is still down.
  for (const auto& [ns, dev] : {std::pair{a_, kIfA}, std::pair{b_, kIfB}}) {
    step({"ip", "-n", ns, "link", "set", "lo", "up"});
    step({"ip", "-n", ns, "link", "set", dev, "up"});
    step({"ip", "-n", ns, "route", "add", "default", "dev", dev});
  }
  ok_ = error_.empty();
}

// Runs after a failed set-up as well, and ignores errors from deleting what was never created.
// Processes go first, because a namespace lives on while one still runs in it.
NetnsPair::~NetnsPair() {
  for (int pid : background_) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  run_command({"ip", "netns", "del", a_});
  run_command({"ip", "netns", "del", b_});
}

CommandResult NetnsPair::exec(const std::string& ns, std::vector<std::string> argv,
                              int timeout_ms) const {
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  return run_command(argv, timeout_ms);
}

std::string NetnsPair::disable_ipv6() const {
  for (const std::string& ns : {a_, b_}) {
    // "all" covers the interfaces that exist now, "default" those created later.
    const CommandResult r = exec(ns, {"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                                      "net.ipv6.conf.default.disable_ipv6=1"});
    if (r.exit_status != 0) return ns + ": " + r.output;
  }
  return {};
}

// Output is discarded, since nobody would read it. The pid stays valid for the command because ip
// netns exec replaces itself with it. A result of -1 means that ip could not be started.
int NetnsPair::spawn(const std::string& ns, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto args = to_argv(argv);
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  background_.push_back(pid);
  return pid;
}

void NetnsPair::stop_background(int pid) {
  for (auto it = background_.begin(); it != background_.end(); ++it) {
    if (*it == pid) {
      // SIGTERM lets the process finish in order, and the wait has no time limit, so it must react
      // to that signal. A pid not started by spawn is ignored.
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
      // Forgotten once reaped, since the system may give the number to another process, which the
      // destructor would then kill.
      background_.erase(it);
      return;
    }
  }
}

ThreadInNetns::ThreadInNetns(const std::string& ns) {
  // Opened before the move, as the way back. It is thread-self rather than self because setns
  // changes only the calling thread, which may not be the main one.
  original_fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const std::string path = "/run/netns/" + ns;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (original_fd_ >= 0 && fd >= 0) ok_ = setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
}

// Must run on the thread that built the object, or a different thread would be moved.
ThreadInNetns::~ThreadInNetns() {
  if (original_fd_ >= 0) {
    if (ok_) (void)setns(original_fd_, CLONE_NEWNET);
    close(original_fd_);
  }
}

}  // namespace kavrelo::test
