#pragma once

#include <string>
#include <vector>

#include "tests/capture/capture_rig.h"
#include "tests/capture/log_sink.h"

namespace kavrelo::test {

// The UDP and TCP ports the peer sends to; both are non-standard, so each raises one alert.
inline constexpr const char* kUdpPort = "5353";
inline constexpr const char* kTcpPort = "8081";

// Starts a TCP listener on kTcpPort in a() and waits until it accepts.
bool start_listener(CaptureRig& rig);

// One round of traffic from b() to a(): ARP (neighbour caches flushed first), two pings, a
// UDP datagram to kUdpPort and a TCP connection to kTcpPort.
void send_round(CaptureRig& rig);

// The kinds of the round, each recognised by the line of the peer's own packet.
enum class Kind { Icmp, Udp, Tcp, Arp };
bool has_kind(const std::vector<LoggedLine>& lines, Kind kind);
const char* kind_name(Kind kind);

}  // namespace kavrelo::test
