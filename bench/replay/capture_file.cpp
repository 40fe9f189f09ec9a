#include "bench/replay/capture_file.h"

#include <pcap/pcap.h>

namespace kavrelo::bench {

void PcapCloser::operator()(pcap_t* handle) const noexcept { pcap_close(handle); }
void DumperCloser::operator()(pcap_dumper_t* dumper) const noexcept { pcap_dump_close(dumper); }

bool read_capture_file(const std::string& path, CaptureFile& out, std::string& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle handle(pcap_open_offline(path.c_str(), errbuf));
  if (!handle) {
    error = errbuf;
    return false;
  }
  out.dlt = pcap_datalink(handle.get());
  out.link = link_type_from_dlt(out.dlt);
  out.bytes.clear();
  out.frames.clear();
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc;
  while ((rc = pcap_next_ex(handle.get(), &header, &data)) == 1) {
    out.frames.push_back({out.bytes.size(), header->caplen});
    out.bytes.insert(out.bytes.end(), data, data + header->caplen);
  }
  if (rc == PCAP_ERROR) {
    error = pcap_geterr(handle.get());
    return false;
  }
  return true;
}

bool CaptureWriter::open(const std::string& path, int dlt, std::string& error) {
  dead_.reset(pcap_open_dead(dlt, 65535));
  if (!dead_) {
    error = "pcap_open_dead failed";
    return false;
  }
  dumper_.reset(pcap_dump_open(dead_.get(), path.c_str()));
  if (!dumper_) {
    error = pcap_geterr(dead_.get());
    return false;
  }
  return true;
}

void CaptureWriter::write(std::uint64_t time_us, std::span<const std::uint8_t> frame) {
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<decltype(header.ts.tv_sec)>(time_us / 1000000);
  header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>(time_us % 1000000);
  header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
  pcap_dump(reinterpret_cast<u_char*>(dumper_.get()), &header, frame.data());
}

}  // namespace kavrelo::bench
