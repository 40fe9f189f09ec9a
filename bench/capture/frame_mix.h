#pragma once

#include <cstddef>
#include <string>

namespace kavrelo::bench {

// Writes a deterministic Ethernet capture of `frames` frames: mostly IPv4 TCP among a few
// hundred hosts, then UDP (DNS), ICMP echo, ARP requests and IPv6 UDP. The frames are
// addressed to a MAC address nobody owns, so that a host receiving them answers none.
// Used when the replay generator is not built. False with a reason on failure.
bool write_frame_mix(const std::string& path, std::size_t frames, std::string& error);

}  // namespace kavrelo::bench
