/*
 * Implements the host functions with Linux and glibc calls. time_child starts a program, waits for
 * it and collects its resource usage; the others query or tune the current process. Failures come
 * back as values: a negative time, 1 core, 0 resident bytes or an empty path.
 */
#include <fcntl.h>
#include <sched.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/replay/host.h"

extern char** environ;

namespace kavrelo::bench {

double time_child(const std::vector<std::string>& argv, const char* tz, std::size_t* max_rss,
                  double* cpu_seconds) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The equals sign is part of the comparison, so variables such as TZDIR are kept.
    if (std::strncmp(*e, "TZ=", 3) != 0) env.emplace_back(*e);
  }
  if (tz) env.push_back(std::string("TZ=") + tz);
  std::vector<char*> envp, args;
  // Pointers are taken only after env has stopped growing, because a reallocation would move the
  // strings. Both arrays end in a null pointer, as posix_spawnp requires.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // The error is the return value here, not errno. The program is looked up in PATH when its name
  // has no slash.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  // A signal may interrupt the wait, which is then repeated. wait4 also gives the usage of just
  // this child.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  // Linux reports ru_maxrss in kilobytes.
  if (max_rss) *max_rss = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
  if (cpu_seconds) {
    auto seconds_of = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    *cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child killed by a signal counts as failed, like one with a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// mallinfo2 counts in size_t, where the int fields of mallinfo would wrap on a large heap.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  // The second field of statm is in pages: 2500 pages of 4096 bytes are 10240000 bytes.
  return n == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

std::string own_executable() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// glibc trims the top of the heap only when the free space there exceeds this threshold, here 1
// GiB.
void keep_freed_memory() { mallopt(M_TRIM_THRESHOLD, 1 << 30); }

}  // namespace kavrelo::bench
