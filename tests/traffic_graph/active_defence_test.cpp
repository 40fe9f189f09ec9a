// Who gets blocked: traffic patterns through the real model with a recording blocker. The
// port-scan alert comes for every pair that reaches 30 distinct ports; only a source that
// opened the flows to them is blocked, and every alert without a block says why.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/traffic_graph/model_fixture.h"

namespace kavrelo::test {
namespace {

using namespace tcp_flag;

constexpr const char* C = "10.0.0.1";   // a client, or the capturing host
constexpr const char* S = "10.0.0.2";   // a server
constexpr const char* X = "10.0.0.66";  // a scanner
constexpr const char* T2 = "10.0.0.3";  // a second target

constexpr std::uint8_t kSynAck = kSyn | kAck, kRstAck = kRst | kAck, kPshAck = kPsh | kAck;

Bytes tcp(const char* src, const char* dst, int sport, int dport, std::uint8_t flags) {
  return tcp_v4(ipv4(src), ipv4(dst), static_cast<std::uint16_t>(sport),
                static_cast<std::uint16_t>(dport), flags);
}
Bytes udp(const char* src, const char* dst, int sport, int dport) {
  return udp_v4(ipv4(src), ipv4(dst), static_cast<std::uint16_t>(sport),
                static_cast<std::uint16_t>(dport), 4);
}

using Traffic = std::vector<Bytes>;

// n connections from client to server:port, each from its own ephemeral port: handshake, a
// request and an answer.
Traffic connections(const char* client, const char* server, int port, int n) {
  Traffic t;
  for (int i = 0; i < n; ++i) {
    const int eph = 50000 + i;
    t.push_back(tcp(client, server, eph, port, kSyn));
    t.push_back(tcp(server, client, port, eph, kSynAck));
    t.push_back(tcp(client, server, eph, port, kAck));
    t.push_back(tcp(client, server, eph, port, kPshAck));
    t.push_back(tcp(server, client, port, eph, kPshAck));
  }
  return t;
}

// A scan of ports 1..n from one source port, the target answering with `reply` flags.
Traffic scan_tcp(const char* scanner, const char* target, int n, std::uint8_t probe,
                 std::uint8_t reply = kRstAck, bool new_source_port_each = false) {
  Traffic t;
  for (int p = 1; p <= n; ++p) {
    const int sport = new_source_port_each ? 40000 + p : 40000;
    t.push_back(tcp(scanner, target, sport, p, probe));
    t.push_back(tcp(target, scanner, p, sport, reply));
    if (new_source_port_each && reply == kSynAck) {
      t.push_back(tcp(scanner, target, sport, p, kAck));
      t.push_back(tcp(scanner, target, sport, p, kRstAck));
    }
  }
  return t;
}

Traffic concat(std::vector<Traffic> parts) {
  Traffic all;
  for (Traffic& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string scan(const char* src, const char* dst) {
  return std::string("ALERTA: Posible escaneo de puertos: ") + src + " -> " + dst;
}
std::string blocked(const char* src) {
  return std::string("DEFENSA ACTIVA: ") + src + " bloqueada automáticamente.";
}
std::string answered(const char* src, const char* dst) {
  return std::string("DEFENSA OMITIDA: ") + src + " solo respondía a conexiones abiertas por " +
         dst + ".";
}
std::string older(const char* src) {
  return std::string("DEFENSA OMITIDA: ") + src + " usaba conexiones abiertas antes de la captura.";
}
std::string own(const char* src) {
  return std::string("DEFENSA OMITIDA: ") + src + " es una dirección de este equipo.";
}

struct DefenceCase {
  const char* name;
  std::function<Traffic()> traffic;
  std::vector<std::string> lines;   // every scan alert and defence line, in order
  std::vector<std::string> blocks;  // block_ip calls
  std::vector<const char*> local = {};  // this machine's addresses
};

void PrintTo(const DefenceCase& c, std::ostream* os) { *os << c.name; }

std::vector<DefenceCase> defence_cases() {
  return {
      {"client_opens_40_connections_to_one_server",
       [] { return connections(C, S, 80, 40); },
       {scan(S, C), answered(S, C)},
       {}},
      {"dns_server_answers_50_queries",
       [] {
         Traffic t;
         for (int i = 0; i < 50; ++i) {
           t.push_back(udp(C, S, 50000 + i, 53));
           t.push_back(udp(S, C, 53, 50000 + i));
         }
         return t;
       },
       {scan(S, C), answered(S, C)},
       {}},
      {"host_answers_40_syns_to_a_closed_port_with_rst",
       [] {
         Traffic t;
         for (int i = 0; i < 40; ++i) {
           t.push_back(tcp(X, C, 40000 + i, 5555, kSyn));
           t.push_back(tcp(C, X, 5555, 40000 + i, kRstAck));
         }
         return t;
       },
       {scan(C, X), answered(C, X)},
       {}},
      {"capture_starts_amid_35_established_connections",
       [] {
         Traffic t;
         for (int i = 0; i < 35; ++i) {
           t.push_back(tcp(S, C, 443, 50000 + i, kPshAck));
           t.push_back(tcp(C, S, 50000 + i, 443, kAck));
         }
         return t;
       },
       {scan(S, C), older(S)},
       {}},
      {"syn_scan", [] { return scan_tcp(X, C, 100, kSyn); }, {scan(X, C), blocked(X)}, {X}},
      // The target's answers reach 30 of the scanner's source ports too: alerted, not blocked.
      {"connect_scan",
       [] { return scan_tcp(X, C, 100, kSyn, kSynAck, true); },
       {scan(X, C), blocked(X), scan(C, X), answered(C, X)},
       {X}},
      {"fin_scan", [] { return scan_tcp(X, C, 100, kFin, 0); }, {scan(X, C), blocked(X)}, {X}},
      {"null_scan", [] { return scan_tcp(X, C, 100, 0, kRstAck); }, {scan(X, C), blocked(X)}, {X}},
      {"xmas_scan",
       [] { return scan_tcp(X, C, 100, kFin | kPsh | kUrg, kRstAck); },
       {scan(X, C), blocked(X)},
       {X}},
      {"udp_scan",
       [] {
         Traffic t;
         for (int p = 1; p <= 100; ++p) {
           t.push_back(udp(X, C, 40000, p));
           t.push_back(icmp_v4(ipv4(C), ipv4(X), 3, 3));
         }
         return t;
       },
       {scan(X, C), blocked(X)},
       {X}},
      {"scanner_on_two_targets",
       [] { return concat({scan_tcp(X, C, 30, kSyn), scan_tcp(X, T2, 30, kSyn)}); },
       {scan(X, C), blocked(X), scan(X, T2), blocked(X)},
       {X, X}},
      {"scan_from_this_machine",
       [] { return scan_tcp(C, S, 40, kSyn); },
       {scan(C, S), own(C)},
       {},
       {C}},
      {"scan_from_loopback",
       [] { return scan_tcp("127.0.0.1", "127.0.0.2", 40, kSyn); },
       {scan("127.0.0.1", "127.0.0.2"),
        "DEFENSA OMITIDA: 127.0.0.1 es una dirección reservada (loopback, multidifusión o "
        "difusión)."},
       {}},
      // A server whose answers alerted first, and that then opens 30 flows itself.
      {"answering_host_that_goes_on_to_scan",
       [] {
         Traffic t = connections(C, S, 80, 30);
         for (int p = 1; p <= 30; ++p) t.push_back(tcp(S, C, 41000, p, kSyn));
         return t;
       },
       {scan(S, C), answered(S, C), blocked(S)},
       {S}},
      // Some flows opened, most answered: the alert says how many were its own.
      {"opened_only_some_of_the_ports",
       [] {
         Traffic t = connections(C, S, 80, 20);
         for (int p = 1; p <= 10; ++p) t.push_back(tcp(S, C, 41000, p, kSyn));
         return t;
       },
       {scan(S, C), "DEFENSA OMITIDA: 10.0.0.2 abrió conexiones solo a 10 de esos puertos de 10.0.0.1."},
       {}},
  };
}

class ActiveDefence : public ::testing::TestWithParam<DefenceCase> {};

TEST_P(ActiveDefence, BlocksOnlySourcesThatOpenedTheFlows) {
  const DefenceCase& c = GetParam();
  auto recorder = std::make_unique<RecordingFirewallTool>();
  RecordingFirewallTool* calls = recorder.get();
  std::vector<std::uint32_t> local;
  for (const char* a : c.local) local.push_back(ipv4(a));
  ModelUnderTest m(std::move(recorder), local);
  for (const Bytes& frame : c.traffic()) m.feed(frame);

  std::vector<std::string> defence;
  for (const std::string& line : m.alerts()) {
    if (line.rfind("ALERTA: Posible", 0) == 0 || line.rfind("DEFENSA", 0) == 0) {
      defence.push_back(line);
    }
  }
  EXPECT_EQ(defence, c.lines);
  EXPECT_EQ(calls->blocked(), c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ActiveDefence, ::testing::ValuesIn(defence_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A reason line stands right after its alert, and a block line right after the alert when
// the alert's packet is the scanner's 30th opened flow.
TEST(ActiveDefenceOrder, ReasonAndBlockFollowTheirAlert) {
  for (const bool answers : {true, false}) {
    ModelUnderTest m;
    const Traffic t = answers ? connections(C, S, 80, 30) : scan_tcp(X, C, 30, kSyn);
    for (const Bytes& frame : t) m.feed(frame);
    const std::vector<LoggedLine> lines = m.lines();
    std::size_t at = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].message.rfind("ALERTA: Posible", 0) == 0) at = i;
    }
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(lines[at + 1].message, answers ? answered(S, C) : blocked(X));
    EXPECT_EQ(lines[at + 1].level, LogLevel::Alert);
  }
}

}  // namespace
}  // namespace kavrelo::test
