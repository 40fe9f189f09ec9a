#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "analysis/packet_dissector.h"
#include "tests/dissector/frame_builder.h"

namespace kavrelo::test {

// One hand-built frame with what dissect and summarize must give for it.
struct FrameCase {
  std::string name;
  LinkType link;
  Bytes bytes;
  PacketInfo want;
  std::string summary;
};

// gtest names a case by its name alone.
inline void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// The table of frames; also the source of the fuzzer's seeds.
std::vector<FrameCase> frame_cases();

// The relations every PacketInfo keeps, whatever the frame: empty when they hold.
std::string broken_invariants(const PacketInfo& info);

// Empty when text is a usable summary line: non-empty, bounded, printable ASCII.
std::string bad_summary(std::string_view text);

}  // namespace kavrelo::test
