// The program started where no window can open: one clear line and exit status 1, no abort.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Spawns the program in environments that offer no usable display and checks how it ends. The test
// keeps a table of cases and passes each environment to run_kavrelo, which returns the exit
// status, the signal and the captured standard error for the checks. The child gets only the
// listed variables, so a desktop session around the test run cannot lend it a display.
struct Outcome {
  int exit_status = -1;  // -1: killed by a signal
  int signal = 0;
  std::string err;
};

// Runs the program with exactly the given environment, standard error captured.
Outcome run_kavrelo(const std::vector<std::string>& environment) {
  int pipe_fds[2];
  // Without a pipe the default Outcome goes back, and its exit status of -1 fails the caller's
  // check for 1.
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> envp;
  // The pointers borrow the caller's strings, so environment must stay unchanged until the spawn
  // has returned.
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(KAVRELO_BINARY), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, KAVRELO_BINARY, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to close before the read loop: read reports end of file only once
  // no write end is open, so the loop would otherwise never finish.
  close(pipe_fds[1]);
  Outcome out;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.err.append(buf, n);
  close(pipe_fds[0]);
  if (rc != 0) return out;
  int status = 0;
  // Waiting comes after draining the pipe, because a child blocked on a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) out.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

// An X display number that no server on this machine serves.
std::string unused_display() {
  // Counts down from 5999 to 5001 and takes the first number without a socket file: if X5999
  // exists and X5998 does not, the result is ":5998".
  for (int n = 5999; n > 5000; --n) {
    // Appended, not "literal" + std::to_string(n): GCC 12 reports a false -Wrestrict at -O3.
    std::string socket = "/tmp/.X11-unix/X", display = ":";
    socket += std::to_string(n);
    display += std::to_string(n);
    if (!std::filesystem::exists(socket)) return display;
  }
  return ":5999";
}

struct Case {
  const char* name;
  std::vector<std::string> environment;
  const char* names;  // what the line must name
};

TEST(NoDisplay, PrintsOneLineAndExitsWithStatusOne) {
  char data_home[] = "/tmp/kavrelo_nodisplay_XXXXXX";
  ASSERT_NE(mkdtemp(data_home), nullptr);
  const std::string home = std::string("XDG_DATA_HOME=") + data_home;
  const std::string display = unused_display();
  // The last case borrows display.c_str(), so display must outlive this table.
  const std::vector<Case> cases = {
      {"no display at all", {home, "PATH=/usr/bin:/bin"}, "DISPLAY"},
      {"empty variables", {home, "DISPLAY=", "WAYLAND_DISPLAY="}, "WAYLAND_DISPLAY"},
      {"X11 asked for, none there", {home, "QT_QPA_PLATFORM=xcb"}, "DISPLAY"},
      {"a display that cannot be opened", {home, "DISPLAY=" + display}, display.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = run_kavrelo(c.environment);
    EXPECT_EQ(out.signal, 0) << out.err;
    EXPECT_EQ(out.exit_status, 1) << out.err;
    EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
    EXPECT_NE(out.err.find("Kavrelo necesita una sesión gráfica"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find(c.names), std::string::npos) << out.err;
  }
  std::filesystem::remove_all(data_home);
}

}  // namespace
