/*
 * Reads capture files through libpcap and writes new ones. Both readers go through open_offline
 * and then loop on pcap_next_ex, one copying the frames into memory, the other only adding up
 * their number and captured sizes. CaptureWriter needs a successful open before write, and its
 * file is finished when the dumper is closed.
 */
#include "bench/replay/capture_file.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kavrelo::bench {

void PcapCloser::operator()(pcap_t* handle) const noexcept { pcap_close(handle); }
void DumperCloser::operator()(pcap_dumper_t* dumper) const noexcept { pcap_dump_close(dumper); }

bool read_capture_file(const std::string& path, CaptureFile& out, std::string& error) {
  OfflineCapture capture;
  if (!open_offline(path, capture, error)) return false;
  pcap_t* handle = capture.handle.get();
  out.dlt = pcap_datalink(handle);
  out.link = link_type_from_dlt(out.dlt);
  out.bytes.clear();
  out.frames.clear();
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc;
  // The result is 1 for a frame and negative at the end of the file or on an error, which are told
  // apart below. libpcap may reuse data on the next call, so the bytes are copied at once.
  while ((rc = pcap_next_ex(handle, &header, &data)) == 1) {
    // The offset is taken before the bytes are appended: frames of 60 and 1514 bytes get offsets 0
    // and 60. Offsets, unlike pointers, stay valid when the vector reallocates.
    out.frames.push_back({out.bytes.size(), header->caplen});
    out.bytes.insert(out.bytes.end(), data, data + header->caplen);
  }
  if (rc == PCAP_ERROR) {
    error = pcap_geterr(handle);
    return false;
  }
  return true;
}

namespace {
constexpr std::size_t kStreamBuffer = 1 << 20;
}  // namespace

bool open_offline(const std::string& path, OfflineCapture& out, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  out.buffer.reset(new char[kStreamBuffer]);
  // The buffer has to be set before the first read of the stream, and pcap_fopen_offline already
  // reads the file header.
  std::setvbuf(file, out.buffer.get(), _IOFBF, kStreamBuffer);
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  out.handle.reset(pcap_fopen_offline(file, errbuf));
  if (!out.handle) {
    std::fclose(file);  // a stream libpcap did not take is still ours
    error = errbuf;
    return false;
  }
  return true;
}

bool count_capture_file(const std::string& path, std::size_t& frames, std::size_t& bytes,
                        std::string& error) {
  OfflineCapture capture;
  if (!open_offline(path, capture, error)) return false;
  frames = bytes = 0;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc;
  while ((rc = pcap_next_ex(capture.handle.get(), &header, &data)) == 1) {
    ++frames;
    bytes += header->caplen;
  }
  if (rc == PCAP_ERROR) {
    error = pcap_geterr(capture.handle.get());
    return false;
  }
  return true;
}

bool CaptureWriter::open(const std::string& path, int dlt, std::string& error) {
  // A dead handle has no device behind it; it only carries the link type and snapshot length for
  // the file header.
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
  // Splits microseconds into seconds and a remainder: 1700000000000041 becomes 1700000000 s and 41
  // us.
  header.ts.tv_sec = static_cast<decltype(header.ts.tv_sec)>(time_us / 1000000);
  header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>(time_us % 1000000);
  header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
  pcap_dump(reinterpret_cast<u_char*>(dumper_.get()), &header, frame.data());
}

}  // namespace kavrelo::bench
