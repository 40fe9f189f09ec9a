// dissect and summarize run for every captured frame and must not allocate: this binary counts
// every operator new while a flag is up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "analysis/packet_dissector.h"
#include "tests/dissector/frame_cases.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free, which GCC cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kavrelo {
namespace {

TEST(DissectorAllocation, NoneForAnyTableFrameOrItsCuts) {
  const auto cases = test::frame_cases();
  PacketSummary summary;
  long seen = 0;
  for (const auto& c : cases) {
    for (std::size_t n = 0; n <= c.bytes.size(); ++n) {
      const Frame frame{std::span<const std::uint8_t>(c.bytes.data(), n), c.link};
      allocations = 0;
      counting = true;
      const PacketInfo info = dissect(frame);
      summarize(frame, summary);
      counting = false;
      seen += allocations;
      ASSERT_EQ(allocations.load(), 0) << c.name << " cut at " << n;
      (void)info;
    }
  }
  EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace kavrelo
