// block_ip against fake nft and netsh tools run through the POSIX process runner: the exact
// arguments each tool receives, the three outcomes and their texts, the bounded wait, and
// addresses refused before anything runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "defence/command_firewall_tool.h"
#include "defence/firewall_commands.h"
#include "defence/firewall_manager.h"
#include "defence/posix_process_runner.h"
#include "tests/firewall/fake_tool.h"

namespace kavrelo {
namespace {

using namespace std::chrono_literals;
using test::FakeToolDir;

const std::string kSuccess = "IP Bloqueada en Firewall";
const std::string kRefused = "Error al ejecutar Firewall (¿Faltan permisos?)";

const std::vector<std::string> kNftArgs = {
    "add",   "table",  "inet",    "kavrelo", ";",       "add",    "chain",  "inet",
    "kavrelo", "input", "{",      "type",    "filter",  "hook",   "input",  "priority",
    "0",     ";",      "policy",  "accept",  ";",       "}",      ";",      "add",
    "rule",  "inet",   "kavrelo", "input",   "ip",      "saddr",  "203.0.113.7",
    "drop",  "comment", "\"Block_Anomaly_203.0.113.7\""};
const std::vector<std::string> kNetshArgs = {
    "advfirewall", "firewall", "add", "rule", "name=Block_Anomaly_203.0.113.7",
    "dir=in", "action=block", "remoteip=203.0.113.7"};

struct Tool {
  const char* name;
  BlockCommand command;
  const std::vector<std::string>* args;
};
const Tool kNft{"nft", &nft_block_command, &kNftArgs};
const Tool kNetsh{"netsh", &netsh_block_command, &kNetshArgs};

// A manager whose tool is looked up only in the fake folder.
std::unique_ptr<FirewallManager> manager_for(const FakeToolDir& dir, const Tool& tool,
                                             std::chrono::milliseconds timeout = 10s) {
  return std::make_unique<FirewallManager>(std::make_unique<CommandFirewallTool>(
      tool.command, std::make_unique<PosixProcessRunner>(dir.path()), timeout));
}

enum class Install { kExecutable, kNotExecutable, kNone };

struct OutcomeCase {
  const char* label;
  Tool tool;
  Install install;
  const char* then;  // the fake tool's last shell command
  bool success;
  std::string message;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.label; }

class BlockOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(BlockOutcomeTest, MapsWhatTheToolDidToFlagAndMessage) {
  const OutcomeCase& c = GetParam();
  FakeToolDir dir;
  if (c.install != Install::kNone) dir.add(c.tool.name, c.then, c.install == Install::kExecutable);

  const BlockResult result = manager_for(dir, c.tool)->block_ip("203.0.113.7");

  EXPECT_EQ(result.success, c.success);
  EXPECT_EQ(result.message, c.message);
  if (c.install == Install::kExecutable) {
    // Started directly under its own name with every item intact: no shell re-split them.
    EXPECT_EQ(dir.program_name(c.tool.name), c.tool.name);
    EXPECT_EQ(dir.arguments(c.tool.name), *c.tool.args);
  } else {
    EXPECT_FALSE(dir.arguments(c.tool.name).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, BlockOutcomeTest,
    ::testing::Values(
        OutcomeCase{"nft_exit_0", kNft, Install::kExecutable, "exit 0", true, kSuccess},
        OutcomeCase{"nft_exit_1", kNft, Install::kExecutable, "exit 1", false, kRefused},
        // A tool that runs and exits 127 is a refusal like any other status, not "missing".
        OutcomeCase{"nft_exit_127", kNft, Install::kExecutable, "exit 127", false, kRefused},
        OutcomeCase{"nft_killed", kNft, Install::kExecutable, "kill -9 $$", false,
                    "Error: nft terminó por la señal 9"},
        OutcomeCase{"nft_missing", kNft, Install::kNone, "", false,
                    "Error: nft: No such file or directory"},
        OutcomeCase{"nft_not_executable", kNft, Install::kNotExecutable, "exit 0", false,
                    "Error: nft: Permission denied"},
        OutcomeCase{"netsh_exit_0", kNetsh, Install::kExecutable, "exit 0", true, kSuccess},
        OutcomeCase{"netsh_exit_1", kNetsh, Install::kExecutable, "exit 1", false, kRefused},
        OutcomeCase{"netsh_missing", kNetsh, Install::kNone, "", false,
                    "Error: netsh: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BlockTimeoutTest, ToolThatHangsIsKilledReapedAndReportedAsFailure) {
  FakeToolDir dir;
  dir.add("nft", "exec sleep 20");
  const auto start = std::chrono::steady_clock::now();
  const BlockResult result = manager_for(dir, kNft, 500ms)->block_ip("203.0.113.7");
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Error: nft no respondió en 500 ms");
  EXPECT_LT(elapsed, 10s) << "the wait was not bounded";
  const int pid = dir.pid("nft");
  ASSERT_GT(pid, 0) << "the fake tool never started";
  // Reaped: no longer our child, and gone (a zombie would still answer kill 0).
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(BlockTimeoutTest, DefaultBoundIsTenSeconds) {
  EXPECT_EQ(kFirewallToolTimeout, 10s);
  EXPECT_EQ(timeout_error_text("nft", kFirewallToolTimeout), "nft no respondió en 10 s");
}

class InvalidAddressTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InvalidAddressTest, IsRefusedWithoutRunningTheTool) {
  const std::string address = GetParam();
  for (const Tool& tool : {kNft, kNetsh}) {
    FakeToolDir dir;
    dir.add(tool.name, "exit 0");
    const BlockResult result = manager_for(dir, tool)->block_ip(address);
    EXPECT_FALSE(result.success) << tool.name;
    EXPECT_EQ(result.message, "Error: dirección IPv4 no válida: '" + address + "'") << tool.name;
    EXPECT_FALSE(dir.arguments(tool.name).has_value()) << tool.name << " ran";
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, InvalidAddressTest,
                         ::testing::Values("1.2.3", "1.2.3.256", "1.2.3.4; drop", "", "::1",
                                           " 1.2.3.4", "1.2.3.4 accept", "01.2.3.4"));

TEST(BlockOutputTest, WhatTheToolPrintsReachesNothing) {
  FakeToolDir dir;
  dir.add("nft", "exit 1");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const BlockResult result = manager_for(dir, kNft)->block_ip("203.0.113.7");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(dir.arguments("nft").has_value()) << "the fake tool did not run";
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(result.message.find("fake tool"), std::string::npos);
}

// The default blocker finds nft on PATH, ahead of the system folders it also searches.
class DefaultBlockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", (dir_.path() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  FakeToolDir dir_;
  std::string saved_path_;
};

TEST_F(DefaultBlockerTest, RunsNftFromPathAndAddsARuleEachTime) {
  const std::string runs = dir_.path() + "/runs";
  dir_.add("nft", "echo run >> '" + runs + "'; exit 0");
  FirewallManager manager;
  for (int i = 0; i < 2; ++i) {
    const BlockResult result = manager.block_ip("203.0.113.7");
    EXPECT_TRUE(result.success) << "run " << i;
    EXPECT_EQ(result.message, kSuccess) << "run " << i;
  }
  EXPECT_EQ(dir_.arguments("nft"), kNftArgs);
  std::ifstream in(runs);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "run\nrun\n") << "no check for an existing rule: each block runs the tool";
}

}  // namespace
}  // namespace kavrelo
