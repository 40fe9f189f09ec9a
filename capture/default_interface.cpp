#include "capture/default_interface.h"

#include "capture/pcap_handle.h"
#include "capture/pcap_library.h"

namespace kavrelo {

InterfaceChoice default_capture_interface() {
  InterfaceChoice choice;
  choice.name = default_route_interface();
  if (!choice.name.empty()) return choice;

  choice.error = load_pcap_library();
  if (!choice.error.empty()) return choice;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* first = nullptr;
  if (pcap_findalldevs(&first, errbuf) != 0) {
    choice.error = errbuf;
    return choice;
  }
  PcapDeviceList devices(first);
  for (const pcap_if_t* device = devices.get(); device != nullptr; device = device->next) {
    const bpf_u_int32 flags = device->flags;
    // Pseudo-devices such as Linux's "any" (every interface, loopback included) have no
    // link of their own: libpcap marks their connection status "not applicable".
    const bool pseudo =
        (flags & PCAP_IF_CONNECTION_STATUS) == PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE;
    if ((flags & PCAP_IF_UP) && (flags & PCAP_IF_RUNNING) && !(flags & PCAP_IF_LOOPBACK) &&
        !pseudo) {
      choice.name = device->name;
      return choice;
    }
  }
  choice.error = "No hay ninguna interfaz de red activa para capturar";
  return choice;
}

}  // namespace kavrelo
