#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "analysis/traffic_graph.h"

namespace kavrelo::bench {

// Streams a capture file as classified packets, in file order. One thread reads frames ahead
// with pcap_next_ex into chunks, `workers` threads classify whole chunks
// (TrafficGraph::classify: the dissection and the line, which need no model), and the caller
// takes them a chunk at a time to feed the model in order. A fixed ring of chunks is recycled,
// so memory does not grow with the file.
//
// Threading: open, next and error are called from one thread; the reading and classifying
// threads are the object's own and are joined by the destructor.
class ClassifiedStream {
 public:
  explicit ClassifiedStream(unsigned workers);
  ~ClassifiedStream();
  ClassifiedStream(const ClassifiedStream&) = delete;
  ClassifiedStream& operator=(const ClassifiedStream&) = delete;

  bool open(const std::string& path, std::string& error);
  // The next chunk's packets, valid until the next call; empty at the end of the file or
  // when reading stopped on an error.
  std::span<const ClassifiedPacket> next();
  // libpcap's text when reading stopped on an error; empty at a clean end.
  std::string error() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrelo::bench
