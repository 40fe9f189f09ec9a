// winsock2.h must come before iphlpapi.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <memory>
#include <string>

#include "capture/default_interface.h"

namespace kavrelo {

std::string default_route_interface() {
  // The best route to 0.0.0.0 is the default route; no packet is sent.
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(INADDR_ANY);
  DWORD best_index = 0;
  if (GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&destination), &best_index) != NO_ERROR) {
    return {};
  }

  // The adapter list can grow between the size query and the fetch: retry a few times.
  ULONG size = 16 * 1024;
  std::unique_ptr<unsigned char[]> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer = std::make_unique<unsigned char[]>(size);
    result = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (result != NO_ERROR) return {};

  for (const IP_ADAPTER_ADDRESSES* adapter =
           reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get());
       adapter != nullptr; adapter = adapter->Next) {
    if (adapter->IfIndex == best_index && adapter->AdapterName != nullptr) {
      // Npcap names each adapter after its GUID, which AdapterName holds with its braces.
      return std::string("\\Device\\NPF_") + adapter->AdapterName;
    }
  }
  return {};
}

}  // namespace kavrelo
