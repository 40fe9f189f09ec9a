#pragma once

#include <cstdint>
#include <vector>

namespace kavrelo {

// Addresses that no block may ever name: 0.0.0.0/8, loopback (127.0.0.0/8), multicast
// (224.0.0.0/4) and the limited broadcast 255.255.255.255. Host byte order.
bool is_reserved_ipv4(std::uint32_t address) noexcept;

// The IPv4 addresses of this machine's interfaces and their broadcast addresses, host byte
// order; on Linux those of the calling thread's network namespace. Empty when they cannot
// be read.
// Threading: safe from any thread.
std::vector<std::uint32_t> local_ipv4_addresses();

}  // namespace kavrelo
