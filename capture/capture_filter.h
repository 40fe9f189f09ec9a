#pragma once

#include <string>

namespace kavrelo {

// The three filter inputs of the sidebar, read once at each start of a capture.
struct CaptureFilter {
  std::string ip_text;    // as typed; empty when the entry shows its placeholder
  std::string port_text;  // as typed; empty when the entry shows its placeholder
  std::string protocol_choice = "Cualquiera";  // "Cualquiera", "TCP", "UDP", "ICMP" or "ARP"

  // The libpcap filter expression: "host {ip}", "port {port}" and the protocol in lower case,
  // those present joined by " and ". The texts go in exactly as typed: libpcap's compiler is
  // the one judge of them. Empty means no filter.
  std::string bpf_filter() const;
};

}  // namespace kavrelo
