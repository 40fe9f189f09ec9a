#pragma once

#include <vector>

#include "capture/capture_filter.h"

namespace kavrelo::test {

struct FilterCase {
  const char* name;
  CaptureFilter filter;
  const char* expression;
};

inline const std::vector<FilterCase> kFilterCases = {
    {"AllThree", {"192.168.1.10", "443", "TCP"}, "host 192.168.1.10 and port 443 and tcp"},
    {"PortOnly", {"", "53", "Cualquiera"}, "port 53"},
    {"TcpOnly", {"", "", "TCP"}, "tcp"},
    {"IcmpOnly", {"", "", "ICMP"}, "icmp"},
    {"ArpOnly", {"", "", "ARP"}, "arp"},
    {"UdpWithHost", {"10.0.0.5", "", "UDP"}, "host 10.0.0.5 and udp"},
    {"Nothing", {"", "", "Cualquiera"}, ""},
    // Texts go in as typed: libpcap's compiler judges them, so blanks and words stay.
    {"TextsUntouched", {" 10.0.0.5 ", "abc", "Cualquiera"}, "host  10.0.0.5  and port abc"},
    {"BlanksOnly", {"   ", "", "Cualquiera"}, "host    "},
};

}  // namespace kavrelo::test
