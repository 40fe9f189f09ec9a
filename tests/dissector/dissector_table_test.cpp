/*
 * Checks the dissector against a shared table of hand-built frames and its text formatters against
 * fixed tables and the C library. The parameterised tests take each frame three ways: whole,
 * against its expected fields and summary; cut at every length; and with single bytes overwritten.
 * For damaged frames no exact result is known, so those tests rely on the invariant and summary
 * checks shared with the differential test, and the cut frames are also held against the result
 * for the whole frame. A disabled test writes the same frames out as fuzzer seeds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "analysis/packet_dissector.h"
#include "tests/dissector/frame_cases.h"
#include "tests/support/inet.h"

namespace kavrelo {

// Readable failures for PacketInfo comparisons.
void PrintTo(const PacketInfo& i, std::ostream* os) {
  // googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
  // PacketInfo and outside the unnamed one. The buffers can be streamed as C strings because
  // format_ipv4 ends its text with a zero byte. int{} makes the 8-bit fields print as numbers, not
  // characters.
  char src[16], dst[16];
  format_ipv4(i.ipv4_src, src);
  format_ipv4(i.ipv4_dst, dst);
  *os << "{ipv4=" << i.has_ipv4 << " " << src << ">" << dst << " ipv6=" << i.has_ipv6
      << " tcp=" << i.has_tcp << " " << i.tcp_sport << ">" << i.tcp_dport << " flags=0x" << std::hex
      << int{i.tcp_flags} << std::dec << " udp=" << i.has_udp << " " << i.udp_sport << ">"
      << i.udp_dport << " icmp=" << i.has_icmp << " type=" << int{i.icmp_type}
      << " icmpv6=" << i.has_icmpv6 << " arp=" << i.has_arp << " l4=" << i.has_l4_port << " "
      << i.l4_dport << "}";
}

namespace {

using test::Bytes;
using test::FrameCase;

std::string summary_of(const Frame& frame) {
  PacketSummary s;
  summarize(frame, s);
  return std::string(s.view());
}

// Each TEST_P below runs once per entry of frame_cases().
class DissectorTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DissectorTable, FieldsAndSummary) {
  const FrameCase& c = GetParam();
  const Frame frame{c.bytes, c.link};
  EXPECT_EQ(dissect(frame), c.want);
  EXPECT_EQ(summary_of(frame), c.summary);
}

// Every prefix of the frame, as a short capture would give it: nothing is read past the end
// (AddressSanitizer watches the exact-size copy), nothing is invented, and the summary stays a
// usable line that starts with the link layer.
TEST_P(DissectorTable, EveryCutLengthIsSafeAndInventsNothing) {
  const FrameCase& c = GetParam();
  const PacketInfo full = dissect(Frame{c.bytes, c.link});
  // If the summary has no separator, find returns npos and substr keeps the whole text, so a frame
  // with only a link layer works too.
  const std::string link_name = c.summary.substr(0, c.summary.find(" / "));
  for (std::size_t n = 0; n <= c.bytes.size(); ++n) {
    // The copy holds exactly n bytes. A span over the first n bytes of c.bytes would leave the
    // rest readable, and an overrun would go unnoticed.
    const Bytes cut(c.bytes.begin(), c.bytes.begin() + long(n));
    const Frame frame{cut, c.link};
    const PacketInfo got = dissect(frame);
    SCOPED_TRACE("cut at " + std::to_string(n));
    EXPECT_EQ(test::broken_invariants(got), "");
    // These checks run one way only: a cut frame may lose a field, but one it still reports must
    // match the whole frame.
    if (got.has_ipv4) {
      EXPECT_TRUE(full.has_ipv4 && got.ipv4_src == full.ipv4_src && got.ipv4_dst == full.ipv4_dst);
    }
    if (got.has_tcp) {
      EXPECT_TRUE(full.has_tcp && got.tcp_sport == full.tcp_sport &&
                  got.tcp_dport == full.tcp_dport && got.tcp_flags == full.tcp_flags);
    }
    if (got.has_udp) {
      EXPECT_TRUE(full.has_udp && got.udp_sport == full.udp_sport &&
                  got.udp_dport == full.udp_dport);
    }
    if (got.has_icmp) {
      EXPECT_TRUE(full.has_icmp && got.icmp_type == full.icmp_type);
    }
    EXPECT_TRUE(!got.has_ipv6 || full.has_ipv6);
    EXPECT_TRUE(!got.has_icmpv6 || full.has_icmpv6);
    EXPECT_TRUE(!got.has_arp || full.has_arp);
    const std::string s = summary_of(frame);
    EXPECT_EQ(test::bad_summary(s), "") << s;
    // rfind with position 0 tests only the start of the text. The link name must be there even at
    // n = 0, when no byte of the frame is left.
    EXPECT_EQ(s.rfind(link_name, 0), 0u) << s;
  }
}

// Every byte set to values that upset lengths, versions and types (IHL 5/15, zero and full
// lengths, extension header codes): no crash and the invariants hold.
TEST_P(DissectorTable, CorruptedBytesAreSafe) {
  const FrameCase& c = GetParam();
  // As the first byte of an IPv4 header, 0x45 gives a length of 5 words or 20 bytes, the minimum,
  // and 0x4f gives 15 words or 60 bytes, which can reach past the end of a short frame.
  const std::uint8_t values[] = {0x00, 0xff, 0x45, 0x4f, 0x60, 0x01, 0x2c, 0x06, 0x11, 0x29};
  for (std::size_t at = 0; at < c.bytes.size(); ++at) {
    for (std::uint8_t v : values) {
      // A fresh copy each time keeps the damage to one byte, so a 60-byte frame gives 600
      // variants.
      Bytes bad = c.bytes;
      bad[at] = v;
      const Frame frame{bad, c.link};
      const std::string broken = test::broken_invariants(dissect(frame));
      const std::string s = summary_of(frame);
      if (!broken.empty() || !test::bad_summary(s).empty()) {
        ADD_FAILURE() << "byte " << at << " = " << int{v} << ": " << broken << test::bad_summary(s)
                      << " " << s;
        // Stops at the first bad variant, as one fault could otherwise fill the log with hundreds
        // of failures.
        return;
      }
    }
  }
}

// googletest accepts only letters, digits and underscores in these names and requires them to be
// unique, which binds every name in the frame table.
INSTANTIATE_TEST_SUITE_P(Frames, DissectorTable, ::testing::ValuesIn(test::frame_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(DissectorLinkType, FromDlt) {
  // Raw IP appears under three numbers because its DLT value differs between platforms and from
  // the one stored in files.
  const std::pair<int, LinkType> table[] = {
      {0, LinkType::Null},       {1, LinkType::Ethernet},    {12, LinkType::RawIp},
      {14, LinkType::RawIp},     {101, LinkType::RawIp},     {108, LinkType::Loop},
      {113, LinkType::LinuxSll}, {276, LinkType::LinuxSll2}, {228, LinkType::Ipv4},
      {229, LinkType::Ipv6},     {127, LinkType::Unknown},   {105, LinkType::Unknown},
      {-1, LinkType::Unknown},   {2, LinkType::Unknown},
  };
  for (const auto& [dlt, want] : table) {
    EXPECT_EQ(link_type_from_dlt(dlt), want) << "DLT " << dlt;
  }
}

TEST(DissectorFormat, TcpFlags) {
  // Letters come out from the lowest bit up: 0xc2 is 0x02, 0x40 and 0x80, hence "SEC".
  const std::pair<std::uint8_t, std::string_view> table[] = {
      {0x00, ""},    {0x02, "S"},   {0x12, "SA"},     {0x18, "PA"}, {0x11, "FA"},
      {0x04, "R"},   {0x80, "C"},   {0x40, "E"},      {0x20, "U"},  {0xff, "FSRPAUEC"},
      {0xc2, "SEC"}, {0x19, "FPA"}, {0x3f, "FSRPAU"},
  };
  for (const auto& [bits, want] : table) {
    // Eight flags can fill all 8 bytes, which leaves no room for a terminator, so the result is
    // read by its returned length.
    char out[8];
    const std::size_t n = format_tcp_flags(bits, out);
    EXPECT_EQ(std::string_view(out, n), want) << int{bits};
  }
}

TEST(DissectorFormat, Ipv4MatchesInetNtop) {
  std::vector<std::uint32_t> addresses = {0,           0xffffffffu, 0x0a000001u, 0xc0a86414u,
                                          0x01020304u, 0x64000a09u, 0x7f000001u};
  // The fixed seed makes a failure repeat on the next run.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) addresses.push_back(rng());
  for (std::uint32_t a : addresses) {
    char ours[16];
    const std::size_t n = format_ipv4(a, ours);
    in_addr in{};
    in.s_addr = htonl(a);
    char theirs[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in, theirs, sizeof theirs);
    ASSERT_EQ(std::string_view(ours, n), theirs);
    ASSERT_EQ(ours[n], '\0');
  }
}

TEST(DissectorFormat, Ipv6CompressedForm) {
  const std::pair<const char*, const char*> table[] = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero word stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"0:0:0:0:0:0:0:0", "::"},
      {"::1", "::1"},
      {"::2", "::2"},  // not the deprecated IPv4-compatible form
      {"fe80::", "fe80::"},
      {"fe80:0:0:0:0:0:0:1", "fe80::1"},
      {"2001:DB8::ABCD", "2001:db8::abcd"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:0:0", "::ffff:0.0.0.0"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:1:0:0:0:0:0:0", "0:1::"},
  };
  for (const auto& [in, want] : table) {
    std::uint8_t bytes[16];
    ASSERT_EQ(inet_pton(AF_INET6, in, bytes), 1) << in;
    char out[46];
    // The input passes through inet_pton first, so its spelling has no influence and only the 16
    // bytes decide the output.
    const std::size_t n = format_ipv6(bytes, out);
    EXPECT_EQ(std::string_view(out, n), want) << in;
    EXPECT_EQ(out[n], '\0');
  }
}

// Random addresses rich in zero words against the C library (which writes ::/96 as the
// deprecated IPv4-compatible form, so those are left to the table above).
TEST(DissectorFormat, Ipv6MatchesInetNtop) {
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    std::uint8_t bytes[16];
    for (int w = 0; w < 8; ++w) {
      // Half of the words are zero, a quarter lie between 0 and 15 and a quarter take any value.
      // Evenly random words would hardly ever give the zero runs that compression is about.
      const std::uint32_t pick = rng() % 4;
      const std::uint16_t word = pick < 2    ? 0
                                 : pick == 2 ? std::uint16_t(rng() % 16)
                                             : std::uint16_t(rng());
      bytes[2 * w] = std::uint8_t(word >> 8);
      bytes[2 * w + 1] = std::uint8_t(word);
    }
    bool compatible = true;
    for (int b = 0; b < 12; ++b) compatible = compatible && bytes[b] == 0;
    if (compatible) continue;
    char ours[46];
    const std::size_t n = format_ipv6(bytes, ours);
    char theirs[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes, theirs, sizeof theirs);
    ASSERT_EQ(std::string_view(ours, n), theirs);
  }
}

// The fuzzer's seeds are the table's frames, each behind the byte that picks its link type.
// Run by hand: KAVRELO_SEED_DIR=analysis/fuzz_seeds/dissector test_dissector
// --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds'
TEST(DissectorSeeds, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("KAVRELO_SEED_DIR");
  ASSERT_NE(dir, nullptr) << "set KAVRELO_SEED_DIR";
  for (const FrameCase& c : test::frame_cases()) {
    // The directory must exist already, because ofstream does not create one. Binary mode keeps
    // the frame bytes unchanged.
    std::ofstream out(std::string(dir) + "/" + c.name, std::ios::binary);
    // The enumerator's number goes into the file, so renumbering LinkType changes the meaning of
    // seeds already written.
    out.put(static_cast<char>(c.link));
    out.write(reinterpret_cast<const char*>(c.bytes.data()), long(c.bytes.size()));
    ASSERT_TRUE(out.good()) << c.name;
  }
}

}  // namespace
}  // namespace kavrelo
