/*
 * Runs the capture probe in a new namespace pair through a setpriv wrapper that takes rights away,
 * and compares the probe's whole output with a fixed text. The test itself still needs root,
 * because it builds the namespaces before the wrapped command gives anything up.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace kavrelo::test {
namespace {

struct RightsCase {
  const char* name;
  std::vector<std::string> wrapper;  // runs the probe with fewer rights
};
// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name.
void PrintTo(const RightsCase& c, std::ostream* os) { *os << c.name; }

class CaptureRightsTest : public ::testing::TestWithParam<RightsCase> {};

// Without CAP_NET_RAW the capture fails cleanly with libpcap's message for the device, ends
// by itself and hands nothing to the model.
TEST_P(CaptureRightsTest, FailsWithLibpcapsPermissionMessage) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("setpriv");
  NetnsPair net;
  ASSERT_TRUE(net.ok()) << net.error();
  std::vector<std::string> argv = GetParam().wrapper;
  // The wrapper ends in "--", so setpriv takes what is appended here as the command to run.
  argv.insert(argv.end(), {KAVRELO_CAPTURE_PROBE, "", "2000"});
  const CommandResult result = net.exec(net.a(), argv);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output,
            "interface=kva\n"
            "error=kva: You don't have permission to perform this capture on that device "
            "(socket: Operation not permitted)\n"
            "ended_by_itself=1\n"
            "lines=0\n");
}

// An exec gives root its capabilities back except those missing from the bounding set, so the
// first case has to cut them there.
INSTANTIATE_TEST_SUITE_P(Rights, CaptureRightsTest,
                         ::testing::Values(RightsCase{"RootWithoutNetRaw",
                                                      {"setpriv", "--inh-caps=-all",
                                                       "--bounding-set=-net_raw,-net_admin", "--"}},
                                           RightsCase{"Nobody",
                                                      {"setpriv", "--reuid=nobody",
                                                       "--regid=nogroup", "--clear-groups", "--"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrelo::test
