// The texts handed to the firewall tools: which addresses pass, and the Windows command
// line that carries the argument vector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "defence/ipv4_text.h"
#include "defence/windows_command_line.h"

namespace kavrelo {
namespace {

struct AddressCase {
  const char* text;
  bool valid;
};

class DottedQuadTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DottedQuadTest, AcceptsOnlyFourDecimalGroupsUpTo255) {
  EXPECT_EQ(is_dotted_quad(GetParam().text), GetParam().valid) << "'" << GetParam().text << "'";
}

// A lone 0 is a valid group, but a leading zero is not: "01" and "010" are refused because some
// address parsers read such groups as octal. The whole text must match, so a blank, a newline or a
// "/24" after a good address fails it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, DottedQuadTest,
    ::testing::Values(AddressCase{"203.0.113.7", true}, AddressCase{"0.0.0.0", true},
                      AddressCase{"255.255.255.255", true}, AddressCase{"10.77.0.2", true},
                      AddressCase{"1.2.3", false}, AddressCase{"1.2.3.4.5", false},
                      AddressCase{"1.2.3.256", false}, AddressCase{"1.2.3.1000", false},
                      AddressCase{"1.2.3.", false}, AddressCase{"1..3.4", false},
                      AddressCase{"", false}, AddressCase{"::1", false},
                      AddressCase{" 1.2.3.4", false}, AddressCase{"1.2.3.4 ", false},
                      AddressCase{"1.2.3.4\n", false}, AddressCase{"1.2.3.4; drop", false},
                      AddressCase{"01.2.3.4", false}, AddressCase{"1.2.3.010", false},
                      AddressCase{"+1.2.3.4", false}, AddressCase{"1.2.3.4/24", false},
                      AddressCase{"a.b.c.d", false}));

struct CommandLineCase {
  std::vector<std::string> argv;
  std::string line;
};

class WindowsCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(WindowsCommandLineTest, QuotesSoThatTheRuntimeSplitsBackTheSameItems) {
  EXPECT_EQ(windows_command_line(GetParam().argv), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Items, WindowsCommandLineTest,
    ::testing::Values(
        CommandLineCase{{"netsh", "advfirewall", "firewall", "add", "rule",
                         "name=Block_Anomaly_203.0.113.7", "dir=in", "action=block",
                         "remoteip=203.0.113.7"},
                        "netsh advfirewall firewall add rule name=Block_Anomaly_203.0.113.7 "
                        "dir=in action=block remoteip=203.0.113.7"},
        CommandLineCase{{"tool", "a b"}, R"(tool "a b")"},
        CommandLineCase{{"tool", ""}, R"(tool "")"},
        CommandLineCase{{"tool", "a\tb"}, "tool \"a\tb\""},
        CommandLineCase{{"tool", R"(a"b)"}, R"(tool "a\"b")"},
        CommandLineCase{{"tool", R"(a\"b)"}, R"(tool "a\\\"b")"},
        CommandLineCase{{"tool", R"(a\\b)"}, R"(tool a\\b)"},
        CommandLineCase{{"tool", R"(c:\my dir\)"}, R"(tool "c:\my dir\\")"},
        CommandLineCase{{"tool", R"(c:\dir\)"}, R"(tool c:\dir\)"},
        CommandLineCase{{"tool", R"(a b\\)"}, R"(tool "a b\\\\")"},
        CommandLineCase{{"tool", "dirección"}, "tool dirección"}));

}  // namespace
}  // namespace kavrelo
