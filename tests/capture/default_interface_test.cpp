#include "capture/default_interface.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace kavrelo::test {
namespace {

using Commands = std::vector<std::vector<std::string>>;

// A second link in a(): a veth pair with both ends there, up.
const Commands kSecondLink = {
    {"ip", "link", "add", "kvx0", "type", "veth", "peer", "name", "kvx1"},
    {"ip", "link", "set", "kvx0", "up"},
    {"ip", "link", "set", "kvx1", "up"},
};

Commands with(Commands first, const Commands& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

struct RouteCase {
  const char* name;
  Commands setup;        // run in a() first
  const char* expected;  // "" when no interface qualifies
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class DefaultInterfaceTest : public ::testing::TestWithParam<RouteCase> {};

// Asked from a thread inside a(): the answer must be a()'s, not the process's namespace's.
TEST_P(DefaultInterfaceTest, FollowsTheCallingThreadsNamespace) {
  KAVRELO_REQUIRE_ROOT();
  NetnsPair net;
  ASSERT_TRUE(net.ok()) << net.error();
  for (const auto& command : GetParam().setup) {
    const CommandResult result = net.exec(net.a(), command);
    ASSERT_EQ(result.exit_status, 0) << command[0] << " " << command[1] << ": " << result.output;
  }
  InterfaceChoice choice;
  {
    ThreadInNetns inside(net.a());
    ASSERT_TRUE(inside.ok());
    choice = default_capture_interface();
  }
  EXPECT_EQ(choice.name, GetParam().expected);
  EXPECT_EQ(choice.error.empty(), !choice.name.empty()) << choice.error;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, DefaultInterfaceTest,
    ::testing::Values(
        RouteCase{"DefaultRoute", {}, "kva"},
        RouteCase{
            "LowestMetricWins",
            with(kSecondLink, {{"ip", "route", "add", "default", "dev", "kvx0", "metric", "5"}}),
            "kva"},
        RouteCase{"RouteOnAnotherLink",
                  with(kSecondLink, {{"ip", "route", "del", "default", "dev", "kva"},
                                     {"ip", "route", "add", "default", "dev", "kvx0"}}),
                  "kvx0"},
        // No default route: the first device that is up and running, never lo nor "any".
        RouteCase{"NoRouteFirstRunningDevice", {{"ip", "route", "del", "default"}}, "kva"},
        RouteCase{"NoRouteNoRunningDevice", {{"ip", "link", "set", "kva", "down"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrelo::test
