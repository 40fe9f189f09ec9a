#pragma once

#include <pcap/pcap.h>

#include <memory>

namespace kavrelo {

// Owners of libpcap's C handles: each closes or frees its handle exactly once.
struct PcapCloser {
  void operator()(pcap_t* handle) const noexcept;
};
using PcapHandle = std::unique_ptr<pcap_t, PcapCloser>;

struct PcapDeviceListFreer {
  void operator()(pcap_if_t* devices) const noexcept;
};
using PcapDeviceList = std::unique_ptr<pcap_if_t, PcapDeviceListFreer>;

struct PcapDumperCloser {
  void operator()(pcap_dumper_t* dumper) const noexcept;
};
using PcapDumper = std::unique_ptr<pcap_dumper_t, PcapDumperCloser>;

// A compiled filter program, freed with pcap_freecode.
class BpfProgram {
 public:
  BpfProgram() = default;
  ~BpfProgram();
  BpfProgram(const BpfProgram&) = delete;
  BpfProgram& operator=(const BpfProgram&) = delete;

  // pcap_compile into this program; false (and the handle's error text set) on failure.
  bool compile(pcap_t* handle, const char* expression);
  bpf_program* get() { return &program_; }

 private:
  bpf_program program_{};
  bool compiled_ = false;
};

}  // namespace kavrelo
