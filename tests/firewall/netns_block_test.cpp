// The real nft inside a namespace of its own: after block_ip the peer can no longer reach
// the blocked side, and the rules carry their names. The host's own firewall is never
// touched: the blocker runs on a thread moved into namespace a().
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "defence/firewall_manager.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace kavrelo {
namespace {

using test::NetnsPair;

constexpr const char* kPort = "7207";

struct Probe {
  const char* label;
  std::vector<std::string> argv;  // run in b(), aimed at a()
};

const std::vector<Probe>& probes() {
  static const std::vector<Probe> list = {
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
  for (const Probe& probe : probes()) {
    int status = -1;
    for (int attempt = 0; attempt < 50 && status != 0; ++attempt) {
      status = pair.exec(pair.b(), probe.argv).exit_status;
      if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(status, 0) << probe.label << " from b() to a() failed before any block";
  }

  BlockResult first, second;
  {
    test::ThreadInNetns in_a(pair.a());
    ASSERT_TRUE(in_a.ok()) << "cannot enter " << pair.a();
    ASSERT_TRUE(same_namespace("/proc/thread-self/ns/net", "/run/netns/" + pair.a()))
        << "refusing to run nft outside the test's namespace";
    FirewallManager manager;
    first = manager.block_ip(NetnsPair::kAddrB);
    second = manager.block_ip(NetnsPair::kAddrB);
  }
  EXPECT_TRUE(first.success) << first.message;
  EXPECT_EQ(first.message, "IP Bloqueada en Firewall");
  EXPECT_TRUE(second.success) << second.message;
  EXPECT_EQ(second.message, "IP Bloqueada en Firewall");

  for (const Probe& probe : probes()) {
    EXPECT_NE(pair.exec(pair.b(), probe.argv).exit_status, 0)
        << probe.label << " from b() to a() still succeeds after the block";
  }

  const test::CommandResult listing = pair.exec(pair.a(), {"nft", "list", "table", "inet", "kavrelo"});
  ASSERT_EQ(listing.exit_status, 0) << listing.output;
  EXPECT_NE(listing.output.find("hook input"), std::string::npos) << listing.output;
  // Blocking twice leaves two rules of one name.
  EXPECT_EQ(count_of(listing.output, "ip saddr 10.77.0.2 drop comment \"Block_Anomaly_10.77.0.2\""),
            2u)
      << listing.output;
}

}  // namespace
}  // namespace kavrelo
