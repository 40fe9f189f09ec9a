#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analysis/packet_dissector.h"

typedef struct pcap pcap_t;
typedef struct pcap_dumper pcap_dumper_t;

namespace kavrelo::bench {

struct PcapCloser {
  void operator()(pcap_t* handle) const noexcept;
};
struct DumperCloser {
  void operator()(pcap_dumper_t* dumper) const noexcept;
};
using PcapHandle = std::unique_ptr<pcap_t, PcapCloser>;
using DumperHandle = std::unique_ptr<pcap_dumper_t, DumperCloser>;

// A whole capture file in memory: every frame's captured bytes back to back.
struct CaptureFile {
  int dlt = 0;
  LinkType link = LinkType::Unknown;
  std::vector<std::uint8_t> bytes;
  struct Span {
    std::size_t offset;
    std::uint32_t length;
  };
  std::vector<Span> frames;

  Frame frame(std::size_t i) const noexcept {
    return {std::span<const std::uint8_t>(bytes.data() + frames[i].offset, frames[i].length), link};
  }
};

// Reads a capture file (pcap or pcapng) with libpcap; false with a reason on failure.
bool read_capture_file(const std::string& path, CaptureFile& out, std::string& error);

// A capture file opened for reading through a large stream buffer: libpcap reads each record
// with two small freads, which the buffer turns into few system calls.
struct OfflineCapture {
  std::unique_ptr<char[]> buffer;  // declared first: it outlives the handle, which closes the stream
  PcapHandle handle;
};
bool open_offline(const std::string& path, OfflineCapture& out, std::string& error);

// Frames and captured bytes of a capture file, streamed.
bool count_capture_file(const std::string& path, std::size_t& frames, std::size_t& bytes,
                        std::string& error);

// Writes frames to a pcap file of the given link type.
class CaptureWriter {
 public:
  bool open(const std::string& path, int dlt, std::string& error);
  void write(std::uint64_t time_us, std::span<const std::uint8_t> frame);

 private:
  PcapHandle dead_;
  DumperHandle dumper_;
};

}  // namespace kavrelo::bench
