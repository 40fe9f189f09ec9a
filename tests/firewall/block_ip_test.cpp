// block_ip against fake nft and netsh tools run through the POSIX process runner: the exact
// arguments each tool receives, the three outcomes and their texts, the bounded wait, and
// addresses refused before anything runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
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

// One nft run carries three commands in one argument vector, split by ";" items: add the table,
// add the chain, add the rule. The ";" items inside the braces belong to the chain's own
// definition. The double quotes around the comment are characters of the argument itself, not C++
// or shell quoting, so the tool must receive them too.
const std::vector<std::string> kNftArgs = {
    "add",   "table",  "inet",    "kavrelo", ";",       "add",    "chain",  "inet",
    "kavrelo", "input", "{",      "type",    "filter",  "hook",   "input",  "priority",
    "0",     ";",      "policy",  "accept",  ";",       "}",      ";",      "add",
    "rule",  "inet",   "kavrelo", "input",   "ip",      "saddr",  "203.0.113.7",
    "drop",  "comment", "\"Block_Anomaly_203.0.113.7\""};
// Every key=value pair is a single item. The address appears twice, in the rule's name and in
// remoteip, and both must match the address passed to block_ip.
const std::vector<std::string> kNetshArgs = {
    "advfirewall", "firewall", "add", "rule", "name=Block_Anomaly_203.0.113.7",
    "dir=in", "action=block", "remoteip=203.0.113.7"};

// Pairs a tool's name with its dialect and the arguments its blocking run should receive for
// 203.0.113.7. It owns nothing and points at objects that live as long as the program, so cases
// can copy it freely.
struct Tool {
  const char* name;
  const FirewallDialect* dialect;
  const std::vector<std::string>* args;
};
const Tool kNft{"nft", &nft_dialect(), &kNftArgs};
const Tool kNetsh{"netsh", &netsh_dialect(), &kNetshArgs};

// A manager whose tool is looked up only in the fake folder.
std::unique_ptr<FirewallManager> manager_for(const FakeToolDir& dir, const Tool& tool,
                                             std::chrono::milliseconds timeout = 10s) {
  // Ownership nests: the manager owns the tool and the tool owns the runner. The caller keeps the
  // folder, which must outlive every call on the manager because its destructor deletes the
  // scripts.
  return std::make_unique<FirewallManager>(std::make_unique<CommandFirewallTool>(
      *tool.dialect, std::make_unique<PosixProcessRunner>(dir.path()), timeout));
}

// kNotExecutable writes the script without any execute bit, so starting it fails with a permission
// error, while kNone leaves the folder empty and the look-up itself fails.
enum class Install { kExecutable, kNotExecutable, kNone };

struct OutcomeCase {
  // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* label;
  Tool tool;
  Install install;
  // Left empty for kNone cases, where no script is written to run it.
  const char* then;  // the fake tool's last shell command
  bool success;
  std::string message;
};

// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of
// OutcomeCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.label; }

class BlockOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

// A fake tool that finds no rule of ours when asked to list or show, and otherwise does `then`.
void add_blocking_tool(FakeToolDir& dir, const Tool& tool, const std::string& then,
                       bool executable = true) {
  // "$*" joins the arguments with spaces, so the pattern matches the word anywhere in them.
  // Neither kNftArgs nor kNetshArgs contains "list" or "show", so the adding run falls through to
  // `then`. A `then` that fails therefore fails only the adding run, not the look-up before it.
  dir.add(tool.name,
          "case \"$*\" in *list*|*show*) echo 'Error: No such file or directory' >&2; exit 1;; esac\n" +
              then,
          executable);
}

TEST_P(BlockOutcomeTest, MapsWhatTheToolDidToFlagAndMessage) {
  const OutcomeCase& c = GetParam();
  FakeToolDir dir;
  if (c.install != Install::kNone) {
    add_blocking_tool(dir, c.tool, c.then, c.install == Install::kExecutable);
  }

  // The manager is a temporary that is gone after this statement, while the folder stays until the
  // end of the test so that the side files can still be read.
  const BlockResult result = manager_for(dir, c.tool)->block_ip("203.0.113.7");

  EXPECT_EQ(result.success, c.success);
  EXPECT_EQ(result.message, c.message);
  if (c.install == Install::kExecutable) {
    // Started directly under its own name with every item intact: no shell re-split them.
    EXPECT_EQ(dir.program_name(c.tool.name), c.tool.name);
    // The script overwrites its argument file on each run, so this is the last run, the one that
    // adds the rule, and not the look-up before it.
    EXPECT_EQ(dir.arguments(c.tool.name), *c.tool.args);
  } else {
    // No argument file means that the script never got as far as its first lines.
    EXPECT_FALSE(dir.arguments(c.tool.name).has_value());
  }
}

// The messages separate three kinds of end. A tool that exits by itself gives the success or
// refusal text from its status alone. One ended by a signal is reported by the signal's number:
// `kill -9 $$` makes the shell kill itself and yields "señal 9", not an exit status. One that
// can't be started carries the system's error text, so a missing file and a missing execute bit
// stay apart.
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
  // exec replaces the shell with sleep under the same pid, so the pid the script recorded is that
  // of the process that hangs. Without it the sleep would be a child of the shell and could
  // outlive it. The script ignores its arguments, so the first run already hangs.
  dir.add("nft", "exec sleep 20");
  const auto start = std::chrono::steady_clock::now();
  const BlockResult result = manager_for(dir, kNft, 500ms)->block_ip("203.0.113.7");
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Error: nft no respondió en 500 ms");
  // The limit lies well above the 500 ms bound, to allow for a slow machine, and well below the 20
  // s of sleep, so a wait that lasted until the tool ended would fail here.
  EXPECT_LT(elapsed, 10s) << "the wait was not bounded";
  const int pid = dir.pid("nft");
  // Stops the test before the checks below, because pid() gives -1 when nothing was recorded, and
  // both waitpid and kill take -1 to mean many processes.
  ASSERT_GT(pid, 0) << "the fake tool never started";
  // Reaped: no longer our child, and gone (a zombie would still answer kill 0).
  int status = 0;
  // A child still running would give 0 here and an unreaped one its pid. errno has to be read
  // before the next call can change it.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(BlockTimeoutTest, DefaultBoundIsTenSeconds) {
  EXPECT_EQ(kFirewallToolTimeout, 10s);
  // A bound of whole seconds is written in seconds, whereas the 500 ms of the test above stays in
  // milliseconds.
  EXPECT_EQ(timeout_error_text("nft", kFirewallToolTimeout), "nft no respondió en 10 s");
}

class InvalidAddressTest : public ::testing::TestWithParam<const char*> {};

// The fake would exit 0 if it were started, so a failure result can only come from the check made
// before the run. The refused text is quoted back unchanged, which lets the empty address show up
// as ''.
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
  // The fake prints a line on each stream before it reaches this exit. Both captures have to start
  // before the run, since a child would inherit the redirected descriptors and its output would
  // land in them.
  dir.add("nft", "exit 1");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const BlockResult result = manager_for(dir, kNft)->block_ip("203.0.113.7");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  // Without this, a tool that never started would pass the checks below with nothing printed.
  ASSERT_TRUE(dir.arguments("nft").has_value()) << "the fake tool did not run";
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(result.message.find("fake tool"), std::string::npos);
}

// The system folders come before PATH, so a program of the same name planted earlier on a
// user's PATH never gets our rule (the real nft is shown winning in a namespace test).
TEST(DefaultSearchPathTest, SystemFoldersComeFirst) {
  // An unset PATH counts as empty, so the expected value then ends with the colon after /sbin.
  const char* path = std::getenv("PATH");
  EXPECT_EQ(PosixProcessRunner::default_search_path(),
            std::string("/usr/sbin:/sbin:") + (path != nullptr ? path : ""));
}

// A rule of that name exists already: the block succeeds and nothing is added.
TEST(IdempotentBlockTest, ExistingRuleIsNotAddedAgain) {
  // This is the form in which nft lists a rule with its handle. It holds double quotes but no
  // single quotes, so the fake can echo it inside single quotes unchanged.
  const std::string line =
      "ip saddr 203.0.113.7 drop comment \"Block_Anomaly_203.0.113.7\" # handle 7";
  struct Case {
    Tool tool;
    std::string lookup;  // the fake's answer to its look-up
  };
  // The two tools signal a hit differently. nft's answer is the printed rule line, while for netsh
  // a look-up that exits 0 is enough.
  for (const Case& c : {Case{kNft, "echo '" + line + "'; exit 0"}, Case{kNetsh, "exit 0"}}) {
    FakeToolDir dir;
    const std::string added = dir.path() + "/added";
    // The look-up branch exits before the touch, so the marker file appears only if some other
    // command is run. arguments() could not show this, as it keeps just the last run.
    dir.add(c.tool.name, "case \"$*\" in *list*|*show*) " + c.lookup + ";; esac\ntouch '" +
                             added + "'; exit 0");
    const BlockResult result = manager_for(dir, c.tool)->block_ip("203.0.113.7");
    EXPECT_TRUE(result.success) << c.tool.name << ": " << result.message;
    EXPECT_EQ(result.message, kSuccess) << c.tool.name;
    EXPECT_FALSE(std::filesystem::exists(added)) << c.tool.name << " added a second rule";
  }
}

// Descriptors the process holds without close-on-exec (libpcap's socket, say) never reach
// the tool.
TEST(ChildDescriptorTest, OnlyTheStandardThreeAreInherited) {
  FakeToolDir dir;
  const std::string report = dir.path() + "/fds";
  // $$ stays the shell's pid although ls runs as its child, so the listing shows what the tool
  // itself holds and not what ls opened. The look-up run exits earlier and writes no report.
  add_blocking_tool(dir, kNft, "ls /proc/$$/fd > '" + report + "'; exit 0");
  const int leaky = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaky, 0);
  // dup2 never copies the close-on-exec flag, so 77 would be inherited across a plain exec just
  // like the first descriptor.
  ASSERT_EQ(::dup2(leaky, 77), 77);
  manager_for(dir, kNft)->block_ip("203.0.113.7");
  ::close(77);
  ::close(leaky);
  std::ifstream in(report);
  std::vector<std::string> fds;
  for (std::string fd; in >> fd;) fds.push_back(fd);
  // An empty report would make both counts below zero and let the test pass for nothing.
  ASSERT_FALSE(fds.empty()) << "the fake tool did not run";
  EXPECT_EQ(std::count(fds.begin(), fds.end(), "77"), 0);
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(leaky)), 0);
}

struct ListingCase {
  const char* label;
  // Both dialects' parsers share this signature, taking the exit status and the printed text, so
  // no tool is run here.
  BlockListing (*parse)(int, std::string_view);
  int exit_status;
  std::string output;
  BlockListing expected;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.label; }

class ListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, ReadsOurRulesAndNothingElse) {
  const ListingCase& c = GetParam();
  const BlockListing listing = c.parse(c.exit_status, c.output);
  EXPECT_EQ(listing.ok, c.expected.ok);
  EXPECT_EQ(listing.error, c.expected.error);
  EXPECT_EQ(listing.rules, c.expected.rules);
}

// Four rules, of which two count. Handle 3 carries a foreign comment, and handle 4 has a trailing
// "x", so its name is not the prefix plus its own address 10.1.2.3. Handle 15 checks that a handle
// of more than one digit is read whole.
const std::string kNftTwoRules =
    "table inet kavrelo {\n"
    "\tchain input { # handle 1\n"
    "\t\ttype filter hook input priority filter; policy accept;\n"
    "\t\tip saddr 203.0.113.7 drop comment \"Block_Anomaly_203.0.113.7\" # handle 2\n"
    "\t\tip saddr 198.51.100.9 drop comment \"someone else\" # handle 3\n"
    "\t\tip saddr 10.1.2.3 drop comment \"Block_Anomaly_10.1.2.3x\" # handle 4\n"
    "\t\tip saddr 192.0.2.1 drop comment \"Block_Anomaly_192.0.2.1\" # handle 15\n"
    "\t}\n}\n";

// A failed nft listing is still ok, with no rules, when its text says that the chain doesn't
// exist, since nothing has been blocked yet. Other failures give ok false and the tool's error
// line without blank lines or line ends. netsh output is matched under both its Spanish and its
// English label. A name listed twice yields one rule, and the name serves as handle because the
// output has no number.
INSTANTIATE_TEST_SUITE_P(
    Listings, ListingTest,
    ::testing::Values(
        ListingCase{"nft_rules", &nft_parse_listing, 0, kNftTwoRules,
                    {true,
                     "",
                     {{"Block_Anomaly_203.0.113.7", "203.0.113.7", "2"},
                      {"Block_Anomaly_192.0.2.1", "192.0.2.1", "15"}}}},
        ListingCase{"nft_no_table", &nft_parse_listing, 1,
                    "Error: No such file or directory\nlist chain inet kavrelo input\n",
                    {true, "", {}}},
        ListingCase{"nft_no_rights", &nft_parse_listing, 1,
                    "\nError: Could not process rule: Operation not permitted\n",
                    {false, "Error: Could not process rule: Operation not permitted", {}}},
        ListingCase{"netsh_rules_once_each", &netsh_parse_listing, 0,
                    "Nombre de regla:                      Block_Anomaly_203.0.113.7\r\n"
                    "----------------------------------------------------------------\r\n"
                    "Nombre de regla:                      Block_Anomaly_203.0.113.7\r\n"
                    "Nombre de regla:                      Otra regla\r\n"
                    "Rule Name:                            Block_Anomaly_192.0.2.1\r\n",
                    {true,
                     "",
                     {{"Block_Anomaly_203.0.113.7", "203.0.113.7", "Block_Anomaly_203.0.113.7"},
                      {"Block_Anomaly_192.0.2.1", "192.0.2.1", "Block_Anomaly_192.0.2.1"}}}},
        ListingCase{"netsh_failed", &netsh_parse_listing, 1, "The requested operation requires elevation.\r\n",
                    {false, "The requested operation requires elevation.", {}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Unblocking removes exactly the one rule: nft by its handle, netsh by its name; a rule that
// is not ours in form is refused before anything runs.
TEST(UnblockTest, RemovesExactlyThatRule) {
  struct Case {
    Tool tool;
    BlockRule rule;
    std::vector<std::string> args;
  };
  // The nft command names the handle alone, so the rule's name and address serve for the check
  // before the run.
  const std::vector<Case> cases = {
      {kNft, {"Block_Anomaly_203.0.113.7", "203.0.113.7", "7"},
       {"delete", "rule", "inet", "kavrelo", "input", "handle", "7"}},
      {kNetsh, {"Block_Anomaly_203.0.113.7", "203.0.113.7", "Block_Anomaly_203.0.113.7"},
       {"advfirewall", "firewall", "delete", "rule", "name=Block_Anomaly_203.0.113.7"}},
  };
  for (const Case& c : cases) {
    FakeToolDir dir;
    dir.add(c.tool.name, "exit 0");
    const BlockResult result = manager_for(dir, c.tool)->unblock(c.rule);
    EXPECT_TRUE(result.success) << c.tool.name << ": " << result.message;
    EXPECT_EQ(dir.arguments(c.tool.name), c.args) << c.tool.name;
  }
  // Each of these breaks one thing: a handle that is not purely a number, a name ending in .8 for
  // the address .7, and a name without the prefix.
  for (const BlockRule& bad :
       {BlockRule{"Block_Anomaly_203.0.113.7", "203.0.113.7", "7; flush ruleset"},
        BlockRule{"Block_Anomaly_203.0.113.8", "203.0.113.7", "7"},
        BlockRule{"other", "203.0.113.7", "7"}}) {
    FakeToolDir dir;
    dir.add("nft", "exit 0");
    const BlockResult result = manager_for(dir, kNft)->unblock(bad);
    EXPECT_FALSE(result.success) << bad.handle;
    EXPECT_FALSE(dir.arguments("nft").has_value()) << "ran for " << bad.name << " " << bad.handle;
  }
}

// The start-up check changes nothing: nft is only asked to list its tables.
TEST(FirewallStatusTest, TellsReadyMissingAndRefused) {
  struct Case {
    const char* then;
    Install install;
    FirewallStatus::State state;
  };
  // A refusal needs the tool to start and fail, while NoTool comes from a folder with no script in
  // it.
  for (const Case& c : {Case{"exit 0", Install::kExecutable, FirewallStatus::State::Ready},
                        Case{"echo 'Error: Operation not permitted' >&2; exit 1",
                             Install::kExecutable, FirewallStatus::State::NoRights},
                        Case{"", Install::kNone, FirewallStatus::State::NoTool}}) {
    FakeToolDir dir;
    if (c.install != Install::kNone) dir.add("nft", c.then);
    const FirewallStatus status = manager_for(dir, kNft)->status();
    EXPECT_EQ(status.state, c.state) << c.then << " " << status.detail;
    if (c.install != Install::kNone) {
      EXPECT_EQ(dir.arguments("nft"), (std::vector<std::string>{"list", "tables"}));
    }
  }
}

}  // namespace
}  // namespace kavrelo
