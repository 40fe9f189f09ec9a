// The Windows runner against a fake netsh (windows_fake_tool.cpp) that records how it was
// started: its command line and both splits of it, its standard handles, and whether a handle
// it should not have reached it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "defence/command_firewall_tool.h"
#include "defence/firewall_commands.h"
#include "defence/firewall_manager.h"
#include "defence/windows_command_line.h"
#include "defence/windows_process_runner.h"
#include "defence/windows_text.h"

namespace kavrelo {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// What the fake tool recorded of one run: every value of each key, in order.
using Record = std::map<std::string, std::vector<std::string>>;

// A value of the record as the tool had it (see windows_fake_tool.cpp).
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Sets an environment variable of this process (which children inherit) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    had_ = n > 0 && n < 32768;
    if (had_) previous_.assign(buffer, n);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_, had_ ? previous_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const wchar_t* name_;
  bool had_ = false;
  std::wstring previous_;
};

// A fresh folder holding the fake tool as netsh.exe; the current folder is restored at the end.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    const fs::path fake = fs::path(std::wstring(self, n)).parent_path() / L"kavrelo_fake_netsh.exe";
    ASSERT_TRUE(fs::exists(fake)) << fake;
    root_ = fs::temp_directory_path() /
            (L"kavrelo-runner-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(std::chrono::steady_clock::now().time_since_epoch().count()));
    tools_ = root_ / L"tools";
    fs::create_directories(tools_);
    fs::copy_file(fake, tools_ / L"netsh.exe");
    record_ = root_ / L"record.txt";
    record_env_ = std::make_unique<ScopedEnv>(L"KAVRELO_FAKE_TOOL_RECORD", record_.wstring());
    previous_cwd_ = fs::current_path();
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(previous_cwd_, ec);
    record_env_.reset();
    fs::remove_all(root_, ec);
  }

  std::string tools_path() const { return to_utf8(tools_.wstring()); }

  // Blocks 203.0.113.7 through netsh, looked up only in `search_path`.
  BlockResult block(const std::string& search_path,
                    std::chrono::milliseconds timeout = kFirewallToolTimeout) {
    FirewallManager manager(std::make_unique<CommandFirewallTool>(
        netsh_dialect(), std::make_unique<WindowsProcessRunner>(search_path), timeout));
    return manager.block_ip("203.0.113.7");
  }

  // The fake tool's runs since the record was last cleared, in order.
  std::vector<Record> runs() const {
    std::vector<Record> out;
    std::ifstream in(record_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string key = line.substr(0, tab);
      if (key == "pid" || out.empty()) out.emplace_back();
      out.back()[key].push_back(unescape(line.substr(tab + 1)));
    }
    return out;
  }
  // The one run since the record was cleared; empty when the tool did not run.
  Record record() const {
    const std::vector<Record> all = runs();
    EXPECT_LE(all.size(), 1u);
    return all.empty() ? Record{} : all.back();
  }
  void clear_record() {
    std::error_code ec;
    fs::remove(record_, ec);
  }

  fs::path root_, tools_, record_, previous_cwd_;
  std::unique_ptr<ScopedEnv> record_env_;
};

const Args kBlockArgs = {"netsh",  "advfirewall", "firewall",     "add",
                         "rule",   "name=Block_Anomaly_203.0.113.7", "dir=in",
                         "action=block", "remoteip=203.0.113.7"};

// A block asks netsh whether the rule exists (the fake says no), then adds it.
TEST_F(RunnerTest, BlockRunsNetshWithExactlyTheEightArguments) {
  const BlockResult result = block(tools_path());
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "IP Bloqueada en Firewall");
  const std::vector<Record> r = runs();
  ASSERT_EQ(r.size(), 2u) << "the fake netsh did not run twice";
  EXPECT_EQ(r[0].at("crt"), (Args{"netsh", "advfirewall", "firewall", "show", "rule",
                                  "name=Block_Anomaly_203.0.113.7"}));
  EXPECT_EQ(r[1].at("line"), Args{windows_command_line(kBlockArgs)});
  EXPECT_EQ(r[1].at("crt"), kBlockArgs);
  EXPECT_EQ(r[1].at("shell"), kBlockArgs);
}

TEST_F(RunnerTest, OnlyTheNulHandlesReachTheTool) {
  // An inheritable pipe, as another thread might hold while the tool starts.
  SECURITY_ATTRIBUTES inheritable{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  {
    ScopedEnv probe(L"KAVRELO_FAKE_TOOL_PROBE",
                    std::to_wstring(reinterpret_cast<std::uintptr_t>(write_end)));
    const ToolOutcome outcome =
        WindowsProcessRunner(tools_path()).run(kBlockArgs, kFirewallToolTimeout);
    EXPECT_TRUE(outcome.ran) << outcome.error;
  }
  CloseHandle(write_end);
  DWORD available = 0;
  const BOOL peeked = PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr);
  CloseHandle(read_end);
  EXPECT_FALSE(peeked && available > 0) << "the tool wrote into the parent's pipe";

  const Record r = record();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.at("probe"), Args{"closed"});
  EXPECT_EQ(r.at("stdin"), Args{"nul"});
  EXPECT_EQ(r.at("stdout"), Args{"nul"});
  EXPECT_EQ(r.at("stderr"), Args{"nul"});
  EXPECT_EQ(r.at("stdin_read"), Args{"0"}) << "standard input reads nothing";
}

// netsh's listing is read from its output: both streams, gathered while it runs, so that a
// tool printing more than a pipe holds is not stuck.
TEST_F(RunnerTest, OutputIsGatheredFromBothStreams) {
  WindowsProcessRunner runner(tools_path());
  std::string output;
  ToolOutcome outcome = runner.run_for_output(
      {"netsh", "advfirewall", "firewall", "show", "rule", "name=Block_Anomaly_203.0.113.7"},
      kFirewallToolTimeout, output);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(output, "Aceptar.\r\nNo rules match the specified criteria.\r\n");

  for (const std::size_t size : {std::size_t{0}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    clear_record();
    ScopedEnv mode(L"KAVRELO_FAKE_TOOL_MODE", L"print:" + std::to_wstring(size));
    outcome = runner.run_for_output(kBlockArgs, kFirewallToolTimeout, output);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(output, "Aceptar.\r\n" + std::string(size, 'x') + "listo\r\n");
    const Record r = record();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.at("stdin"), Args{"nul"});
    EXPECT_EQ(r.at("stdout"), Args{"pipe"});
    EXPECT_EQ(r.at("stderr"), Args{"pipe"});
  }
}

// The settings card's list and its "Desbloquear": netsh's listing read through the pipe, then
// one rule removed by name.
TEST_F(RunnerTest, ListsAndRemovesOurRulesThroughNetsh) {
  ScopedEnv listing(L"KAVRELO_FAKE_TOOL_LISTING",
                    L"\r\nRule Name:                            Block_Anomaly_203.0.113.7\r\n"
                    L"-------------------------------------------------------------------\r\n"
                    L"Enabled:                              Yes\r\n"
                    L"Direction:                            In\r\n"
                    L"RemoteIP:                             203.0.113.7/32\r\n"
                    L"Action:                               Block\r\n\r\n"
                    L"Rule Name:                            Core Networking - DNS (UDP-Out)\r\n"
                    L"\r\nRule Name:                            Block_Anomaly_198.51.100.9\r\n"
                    L"Ok.\r\n\r\n");
  FirewallManager manager(std::make_unique<CommandFirewallTool>(
      netsh_dialect(), std::make_unique<WindowsProcessRunner>(tools_path())));
  const BlockListing found = manager.list_blocks();
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.rules,
            (std::vector<BlockRule>{
                {"Block_Anomaly_203.0.113.7", "203.0.113.7", "Block_Anomaly_203.0.113.7"},
                {"Block_Anomaly_198.51.100.9", "198.51.100.9", "Block_Anomaly_198.51.100.9"}}));
  ASSERT_FALSE(found.rules.empty());
  EXPECT_EQ(record().at("crt"),
            (Args{"netsh", "advfirewall", "firewall", "show", "rule", "name=all", "dir=in"}));

  clear_record();
  const BlockResult removed = manager.unblock(found.rules.front());
  EXPECT_TRUE(removed.success) << removed.message;
  EXPECT_EQ(record().at("crt"), (Args{"netsh", "advfirewall", "firewall", "delete", "rule",
                                      "name=Block_Anomaly_203.0.113.7"}));
}

TEST_F(RunnerTest, BothSplitsOfTheCommandLineGiveBackTheArguments) {
  const std::vector<Args> cases = {
      {"netsh", "two words", "", "tab\there", "new\nline"},
      {"netsh", "quote\"inside", "\"", "\"\"", "end\\", "end\\\\", "a\\\\\"b"},
      {"netsh", "C:\\Program Files\\", "\\\\server\\share\\", "back\\slash"},
      {"netsh", "name=Bloqueo ñandú", "remoteip=203.0.113.7", "\xe2\x96\xb6 \xf0\x9f\x9b\xa1"},
  };
  for (const Args& argv : cases) {
    SCOPED_TRACE(windows_command_line(argv));
    clear_record();
    const ToolOutcome outcome = WindowsProcessRunner(tools_path()).run(argv, kFirewallToolTimeout);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    const Record r = record();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.at("crt"), argv);
    EXPECT_EQ(r.count("shell") ? r.at("shell") : Args{}, argv);
  }
}

TEST_F(RunnerTest, TheToolsEndGivesTheBlockResult) {
  struct Case {
    const wchar_t* mode;
    bool success;
    std::string message;  // the start of it
  };
  const Case cases[] = {
      {L"exit:0", true, "IP Bloqueada en Firewall"},
      {L"exit:1", false, "Error al ejecutar Firewall (¿Faltan permisos?)"},
      {L"exit:-1", false, "Error al ejecutar Firewall (¿Faltan permisos?)"},
      {L"crash", false, "Error: netsh terminó por la excepción 0xC0000005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.mode));
    ScopedEnv mode(L"KAVRELO_FAKE_TOOL_MODE", c.mode);
    const BlockResult result = block(tools_path());
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.message.substr(0, c.message.size()), c.message) << result.message;
  }
}

TEST_F(RunnerTest, AHangingToolIsKilledAfterTheBound) {
  ScopedEnv mode(L"KAVRELO_FAKE_TOOL_MODE", L"hang");
  const auto bound = std::chrono::milliseconds(1500);
  const auto started = std::chrono::steady_clock::now();
  const ToolOutcome outcome = WindowsProcessRunner(tools_path()).run(kBlockArgs, bound);
  EXPECT_GE(std::chrono::steady_clock::now() - started, bound);
  EXPECT_FALSE(outcome.ran);
  EXPECT_EQ(outcome.error, timeout_error_text("netsh", bound));

  const Record r = record();
  ASSERT_EQ(r.count("pid"), 1u) << "the fake netsh did not start";
  const DWORD pid = static_cast<DWORD>(std::stoul(r.at("pid").front()));
  if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0) << "still running";
    CloseHandle(process);
  }
}

// A PATH entry counts only when it names no current folder.
TEST_F(RunnerTest, SearchFoldersMustBeAbsolute) {
  const std::wstring tools = tools_.wstring();      // X:\...\tools
  const std::wstring drive = tools.substr(0, 2);    // X:
  const std::wstring rooted = tools.substr(2);      // \...\tools
  std::wstring forward = tools;
  for (wchar_t& c : forward) {
    if (c == L'\\') c = L'/';
  }
  struct Case {
    std::wstring entry;
    bool inside_tools;  // the current folder: tools, else its parent
    bool found;
  };
  const Case cases[] = {
      {tools, false, true},
      {tools + L"\\", false, true},
      {forward, false, true},
      {L"\"" + tools + L"\"", false, true},
      {L"\\\\?\\" + tools, false, true},  // UNC form
      {L"C:\\nowhere;" + tools, false, true},
      {drive, true, false},                // drive-relative: drive X's current folder
      {drive + L".", true, false},
      {drive + L"tools", false, false},
      {drive + L".\\tools", false, false},
      {rooted, false, false},  // root-relative: the current drive's root
      {L".", true, false},
      {L"tools", false, false},
      {L"", true, false},
      {L";;", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.entry));
    fs::current_path(c.inside_tools ? tools_ : root_);
    clear_record();
    const ToolOutcome outcome =
        WindowsProcessRunner(to_utf8(c.entry)).run({"netsh", "advfirewall"}, kFirewallToolTimeout);
    EXPECT_EQ(outcome.ran, c.found) << outcome.error;
    EXPECT_EQ(!record().empty(), c.found);
  }
}

// The same rule holds for PATH when no search path is given: a program planted in the current
// folder and reached through a drive-relative entry is not run.
TEST_F(RunnerTest, DefaultSearchSkipsDriveRelativePathEntries) {
  fs::copy_file(tools_ / L"netsh.exe", tools_ / L"kavrelo-planted.exe");
  fs::current_path(tools_);
  const std::wstring drive = tools_.wstring().substr(0, 2);
  ScopedEnv path(L"PATH", drive + L";" + drive + L".;.");
  const ToolOutcome outcome = WindowsProcessRunner().run({"kavrelo-planted"}, kFirewallToolTimeout);
  EXPECT_FALSE(outcome.ran);
  EXPECT_TRUE(record().empty()) << "the planted program ran";
}

TEST_F(RunnerTest, AMissingToolIsAnErrorNotAStatus) {
  const BlockResult result = block(to_utf8((root_ / L"empty").wstring()));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message.rfind("Error: netsh: ", 0), 0u) << result.message;
}

}  // namespace
}  // namespace kavrelo
