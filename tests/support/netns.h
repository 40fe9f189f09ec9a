#pragma once

#include <string>
#include <vector>

namespace kavrelo::test {

// Result of a child process run to completion.
struct CommandResult {
  int exit_status = -1;  // -1 when it could not be started or was killed
  std::string output;    // standard output and standard error together
};

// Runs argv (no shell) and waits at most timeout_ms; a child still running then is killed.
CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms = 20000);

// Two network namespaces joined by a veth pair, uniquely named so that tests run in
// parallel, removed again by the destructor. Side "a" is 10.77.0.1/24 on veth "kva",
// side "b" 10.77.0.2/24 on veth "kvb"; each has a default route over the veth, so the
// veth is the default interface of both. Loopback is up in both.
class NetnsPair {
 public:
  NetnsPair();
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }
  static constexpr const char* kAddrA = "10.77.0.1";
  static constexpr const char* kAddrB = "10.77.0.2";
  static constexpr const char* kIfA = "kva";
  static constexpr const char* kIfB = "kvb";

  // Runs argv inside namespace ns (a() or b()) through "ip netns exec".
  CommandResult exec(const std::string& ns, std::vector<std::string> argv,
                     int timeout_ms = 20000) const;

  // Turns IPv6 off in both namespaces: a fresh veth chatters IPv6 (listener reports,
  // solicitations) for seconds, and without it the link carries only what a test sends.
  // Empty when done, else what failed.
  std::string disable_ipv6() const;

  // Starts argv inside ns in the background; returns its pid (killed by the destructor
  // unless stopped earlier with stop_background).
  int spawn(const std::string& ns, std::vector<std::string> argv);
  void stop_background(int pid);

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string a_, b_;
  std::vector<int> background_;
  bool ok_ = false;
  std::string error_;
};

// Moves the calling thread into the named namespace for its lifetime, back on destruction.
// Threads started meanwhile by this thread are born in that namespace.
class ThreadInNetns {
 public:
  explicit ThreadInNetns(const std::string& ns);
  ~ThreadInNetns();
  ThreadInNetns(const ThreadInNetns&) = delete;
  ThreadInNetns& operator=(const ThreadInNetns&) = delete;
  bool ok() const { return ok_; }

 private:
  int original_fd_ = -1;
  bool ok_ = false;
};

}  // namespace kavrelo::test
