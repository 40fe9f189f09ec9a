/*
 * Makes the round of peer traffic and recognises its lines in the log. start_listener must have
 * succeeded before send_round, whose TCP step expects a connection.
 */
#include "tests/capture/peer_traffic.h"

#include <chrono>
#include <thread>

namespace kavrelo::test {

bool start_listener(CaptureRig& rig) {
  // -k keeps nc listening after a connection, so the probes below do not use it up.
  if (rig.net.spawn(rig.net.a(), {"nc", "-l", "-k", kTcpPort}) < 0) return false;
  // Probed over a()'s loopback, which the capture on kva does not see.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (rig.net.exec(rig.net.a(), {"nc", "-z", "127.0.0.1", kTcpPort}).exit_status == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void send_round(CaptureRig& rig) {
  // With cached neighbours the round could pass without any ARP exchange.
  rig.net.exec(rig.net.a(), {"ip", "neigh", "flush", "dev", NetnsPair::kIfA});
  rig.net.exec(rig.net.b(), {"ip", "neigh", "flush", "dev", NetnsPair::kIfB});
  rig.from_b({"ping", "-c", "2", "-i", "0.2", "-W", "1", NetnsPair::kAddrA});
  // The shell is there for the pipe; -q 0 lets nc quit at the end of its input instead of waiting
  // for an answer.
  rig.from_b(
      {"sh", "-c", std::string("echo kavrelo | nc -u -q 0 ") + NetnsPair::kAddrA + " " + kUdpPort});
  rig.from_b({"nc", "-z", "-w", "2", NetnsPair::kAddrA, kTcpPort});
}

bool has_kind(const std::vector<LoggedLine>& lines, Kind kind) {
  const std::string peer_to_a = std::string(NetnsPair::kAddrB) + " -> " + NetnsPair::kAddrA + " | ";
  switch (kind) {
    case Kind::Icmp:
      return count_lines(lines, LogLevel::Icmp, {peer_to_a + "Tipo ICMP: 8"}) > 0;
    case Kind::Udp:
      return count_lines(lines, LogLevel::Udp,
                         {peer_to_a + "Puerto UDP: ", std::string("->") + kUdpPort}) > 0;
    case Kind::Tcp:
      // "Banderas: S" would also be found in "Banderas: SA", but the direction towards kTcpPort
      // rules out the listener's answer.
      return count_lines(
                 lines, LogLevel::Tcp,
                 {peer_to_a + "Puerto TCP: ", std::string("->") + kTcpPort + " Banderas: S"}) > 0;
    case Kind::Arp:
      return count_lines(lines, LogLevel::Arp, {"ARP: "}) > 0;
  }
  return false;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Icmp:
      return "icmp";
    case Kind::Udp:
      return "udp";
    case Kind::Tcp:
      return "tcp";
    case Kind::Arp:
      return "arp";
  }
  return "?";
}

}  // namespace kavrelo::test
