// The real nft inside a namespace of its own: after block_ip the peer can no longer reach
// the blocked side, and the rules carry their names. The host's own firewall is never
// touched: the blocker runs on a thread moved into namespace a().
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "defence/firewall_manager.h"
#include "tests/firewall/fake_tool.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace kavrelo {
namespace {

using test::FakeToolDir;
using test::NetnsPair;

constexpr const char* kPort = "7207";

struct BlockProbe {
  const char* label;
  std::vector<std::string> argv;  // run in b(), aimed at a()
};

// Puts dir in front of PATH for its lifetime.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& dir) {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
    setenv("PATH", (dir + ":" + saved_).c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string saved_;
};

const std::vector<BlockProbe>& block_probes() {
  static const std::vector<BlockProbe> list = {
      {"ping", {"ping", "-c", "1", "-W", "1", NetnsPair::kAddrA}},
      {"tcp connect", {"nc", "-z", "-w", "1", NetnsPair::kAddrA, kPort}},
  };
  return list;
}

bool same_namespace(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST(FirewallInNamespaceTest, BlockingThePeerDropsItsTrafficWithNamedRules) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("nft");
  KAVRELO_REQUIRE_TOOL("ping");
  KAVRELO_REQUIRE_TOOL("nc");
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  ASSERT_GT(pair.spawn(pair.a(), {"nc", "-l", "-k", NetnsPair::kAddrA, kPort}), 0);

  // Reachable before: the listener may need a moment to come up.
  for (const BlockProbe& probe : block_probes()) {
    int status = -1;
    for (int attempt = 0; attempt < 50 && status != 0; ++attempt) {
      status = pair.exec(pair.b(), probe.argv).exit_status;
      if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(status, 0) << probe.label << " from b() to a() failed before any block";
  }

  BlockResult first, second;
  BlockListing listed, after;
  BlockResult removed;
  FakeToolDir planted;
  planted.add("nft", "exit 0");
  {
    test::ThreadInNetns in_a(pair.a());
    ASSERT_TRUE(in_a.ok()) << "cannot enter " << pair.a();
    ASSERT_TRUE(same_namespace("/proc/thread-self/ns/net", "/run/netns/" + pair.a()))
        << "refusing to run nft outside the test's namespace";
    // A program called nft earlier on PATH must not be the one that gets the rule.
    const ScopedPath path(planted.path());
    FirewallManager manager;
    first = manager.block_ip(NetnsPair::kAddrB);
    second = manager.block_ip(NetnsPair::kAddrB);
    listed = manager.list_blocks();
    for (const BlockProbe& probe : block_probes()) {
      EXPECT_NE(pair.exec(pair.b(), probe.argv).exit_status, 0)
          << probe.label << " from b() to a() still succeeds after the block";
    }
    if (listed.ok && listed.rules.size() == 1) removed = manager.unblock(listed.rules.front());
    after = manager.list_blocks();
  }
  EXPECT_FALSE(planted.arguments("nft").has_value()) << "the nft planted on PATH ran";
  EXPECT_TRUE(first.success) << first.message;
  EXPECT_EQ(first.message, "IP Bloqueada en Firewall");
  EXPECT_TRUE(second.success) << second.message;
  EXPECT_EQ(second.message, "IP Bloqueada en Firewall");

  // Blocking twice leaves one rule: the second call found it.
  ASSERT_TRUE(listed.ok) << listed.error;
  ASSERT_EQ(listed.rules.size(), 1u);
  EXPECT_EQ(listed.rules[0].name, "Block_Anomaly_10.77.0.2");
  EXPECT_EQ(listed.rules[0].ip, NetnsPair::kAddrB);

  // Undone: the rule is gone and the peer answers again.
  EXPECT_TRUE(removed.success) << removed.message;
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_TRUE(after.rules.empty());
  for (const BlockProbe& probe : block_probes()) {
    EXPECT_EQ(pair.exec(pair.b(), probe.argv).exit_status, 0)
        << probe.label << " from b() to a() still fails after the unblock";
  }
  const test::CommandResult listing = pair.exec(pair.a(), {"nft", "list", "table", "inet", "kavrelo"});
  ASSERT_EQ(listing.exit_status, 0) << listing.output;
  EXPECT_NE(listing.output.find("hook input"), std::string::npos) << listing.output;
  EXPECT_EQ(count_of(listing.output, "Block_Anomaly_"), 0u) << listing.output;
}

// The README's set-up without root: a copy of a program given cap_net_raw,cap_net_admin=eip,
// run as user nobody, must pass the right on to nft, or every block fails.
TEST(FirewallInNamespaceTest, UnprivilegedBinaryWithCapabilitiesBlocksForReal) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("nft");
  KAVRELO_REQUIRE_TOOL("setcap");
  KAVRELO_REQUIRE_TOOL("setpriv");
  KAVRELO_REQUIRE_TOOL("ping");
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  FakeToolDir folder;  // a private folder for the copy
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string copy = folder.path() + "/kavrelo_block_probe";
  std::filesystem::copy_file(KAVRELO_BLOCK_PROBE, copy);
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  const test::CommandResult setcap =
      test::run_command({"setcap", "cap_net_raw,cap_net_admin=eip", copy});
  ASSERT_EQ(setcap.exit_status, 0) << setcap.output;

  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups", copy};
  auto run = [&](const std::string& verb) {
    std::vector<std::string> argv = as_nobody;
    argv.push_back(verb);
    argv.push_back(NetnsPair::kAddrB);
    return pair.exec(pair.a(), argv);
  };
  const test::CommandResult status = run("status");
  EXPECT_EQ(status.exit_status, 0) << status.output;
  const test::CommandResult block = run("block");
  ASSERT_EQ(block.exit_status, 0) << block.output;
  EXPECT_NE(block.output.find("IP Bloqueada en Firewall"), std::string::npos) << block.output;
  EXPECT_NE(pair.exec(pair.b(), {"ping", "-c", "1", "-W", "1", NetnsPair::kAddrA}).exit_status, 0)
      << "the peer still answers";
  const test::CommandResult unblock = run("unblock");
  EXPECT_EQ(unblock.exit_status, 0) << unblock.output;
  const test::CommandResult listing = pair.exec(pair.a(), {"nft", "list", "table", "inet", "kavrelo"});
  EXPECT_EQ(count_of(listing.output, "Block_Anomaly_"), 0u) << listing.output;
}

}  // namespace
}  // namespace kavrelo
