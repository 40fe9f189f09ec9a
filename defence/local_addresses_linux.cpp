/*
 * Walks the getifaddrs list once and gathers IPv4 addresses, each followed by its broadcast
 * address where the interface has one.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

#include "defence/local_addresses.h"

namespace kavrelo {

std::vector<std::uint32_t> local_ipv4_addresses() {
  ifaddrs* list = nullptr;
  // The netlink socket behind it is made in the calling thread's namespace.
  if (getifaddrs(&list) != 0) return {};
  // Frees the whole list on every exit, also when push_back throws.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  std::vector<std::uint32_t> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    // The broadcast field shares its storage with the point-to-point peer address, so the flag
    // decides whether it may be read.
    if ((a->ifa_flags & IFF_BROADCAST) != 0 && a->ifa_broadaddr != nullptr &&
        a->ifa_broadaddr->sa_family == AF_INET) {
      out.push_back(
          ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr));
    }
  }
  return out;
}

}  // namespace kavrelo
