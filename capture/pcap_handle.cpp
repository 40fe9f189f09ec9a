/*
 * Hands libpcap's handles, device lists, dumpers and compiled filters back to the library when
 * their C++ owners are destroyed.
 */
#include "capture/pcap_handle.h"

namespace kavrelo {

void PcapCloser::operator()(pcap_t* handle) const noexcept { pcap_close(handle); }

void PcapDeviceListFreer::operator()(pcap_if_t* devices) const noexcept {
  pcap_freealldevs(devices);
}

void PcapDumperCloser::operator()(pcap_dumper_t* dumper) const noexcept { pcap_dump_close(dumper); }

BpfProgram::~BpfProgram() {
  if (compiled_) pcap_freecode(&program_);
}

bool BpfProgram::compile(pcap_t* handle, const char* expression) {
  // pcap_compile overwrites program_, so an earlier filter is freed first. Clearing the flag keeps
  // the destructor from freeing it again if the new compile fails.
  if (compiled_) {
    pcap_freecode(&program_);
    compiled_ = false;
  }
  if (pcap_compile(handle, &program_, expression, 1, PCAP_NETMASK_UNKNOWN) != 0) return false;
  compiled_ = true;
  return true;
}

}  // namespace kavrelo
