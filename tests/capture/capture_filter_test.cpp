#include "capture/capture_filter.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kavrelo {
namespace {

struct FilterCase {
  const char* name;
  CaptureFilter filter;
  const char* expression;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class CaptureFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CaptureFilterTest, BuildsTheExpression) {
  EXPECT_EQ(GetParam().filter.bpf_filter(), GetParam().expression);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CaptureFilterTest,
    ::testing::Values(
        FilterCase{
            "AllThree", {"192.168.1.10", "443", "TCP"}, "host 192.168.1.10 and port 443 and tcp"},
        FilterCase{"PortOnly", {"", "53", "Cualquiera"}, "port 53"},
        FilterCase{"IcmpOnly", {"", "", "ICMP"}, "icmp"},
        FilterCase{"ArpOnly", {"", "", "ARP"}, "arp"},
        FilterCase{"UdpWithHost", {"10.0.0.5", "", "UDP"}, "host 10.0.0.5 and udp"},
        FilterCase{"Nothing", {"", "", "Cualquiera"}, ""},
        // Texts go in as typed: libpcap's compiler judges them, so blanks and words stay.
        FilterCase{
            "TextsUntouched", {" 10.0.0.5 ", "abc", "Cualquiera"}, "host  10.0.0.5  and port abc"},
        FilterCase{"BlanksOnly", {"   ", "", "Cualquiera"}, "host    "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrelo
