#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kavrelo {

// An open-addressing hash map from any 64-bit key to a 32-bit index: one short linear probe
// per look-up and no allocation except when the table doubles. kNone is not a storable value.
// Threading: none of its own; its owner synchronises.
class IndexMap {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  // The index stored for key, or kNone.
  std::uint32_t find(std::uint64_t key) const noexcept;

  // Stores value under key unless key is present; returns the index now stored for key and
  // whether it was added.
  std::pair<std::uint32_t, bool> insert(std::uint64_t key, std::uint32_t value);

  std::size_t size() const noexcept { return size_; }

  // Starts loading the slot where key's look-up begins: a hint, it changes nothing.
  void prefetch(std::uint64_t key) const noexcept;

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = kNone;  // kNone marks a free slot
  };

  void grow();

  std::vector<Slot> slots_;  // a power of two in size, at most 3/4 full
  std::size_t size_ = 0;
};

}  // namespace kavrelo
