/*
 * Fetches the adapter list into a buffer that grows on demand, then flattens it into unicast
 * addresses, each followed by a broadcast address computed from its prefix length.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "defence/local_addresses.h"

namespace kavrelo {

std::vector<std::uint32_t> local_ipv4_addresses() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // When the buffer is too small the call stores the needed size in size, and the next round uses
  // it. The list may grow in between, hence up to four tries.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                           GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                              &size);
  }
  std::vector<std::uint32_t> out;
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      const std::uint32_t address =
          ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
      out.push_back(address);
      const unsigned prefix = u->OnLinkPrefixLength;
      if (prefix > 0 && prefix < 31) out.push_back(address | (0xFFFFFFFFU >> prefix));
    }
  }
  return out;
}

}  // namespace kavrelo
