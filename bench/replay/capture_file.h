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

// Streams a capture file: a second thread reads ahead with pcap_next_ex into a few chunks of
// frames, recycled, so that memory does not grow with the file and reading overlaps the work
// on the frames.
//
// Threading: open, next and error are called from one thread; the reading thread is the
// object's own and is joined by the destructor.
class CaptureStream {
 public:
  CaptureStream();
  ~CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  bool open(const std::string& path, std::string& error);
  LinkType link() const noexcept;
  // The next frame, valid until the next call; false at the end of the file or on an error.
  bool next(Frame& frame);
  // libpcap's text when reading stopped on an error; empty at a clean end.
  std::string error() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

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
