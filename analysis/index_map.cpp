/*
 * Probes linearly from the slot a mixed key selects, wrapping at the end, until the key or a free
 * slot turns up. insert calls grow before probing, so free slots remain and those loops end. Since
 * nothing is erased, a free slot proves a key absent.
 */
#include "analysis/index_map.h"

#include "analysis/prefetch.h"

namespace kavrelo {

namespace {

// Addresses and packed index pairs are far from random; mix every bit into the low ones.
inline std::size_t mix(std::uint64_t key) noexcept {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return static_cast<std::size_t>(key);
}

constexpr std::size_t kInitialSlots = 64;

}  // namespace

std::uint32_t IndexMap::find(std::uint64_t key) const noexcept {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.value == kNone) return kNone;
    if (slot.key == key) return slot.value;
  }
}

void IndexMap::prefetch(std::uint64_t key) const noexcept {
  if (!slots_.empty()) prefetch_line(&slots_[mix(key) & (slots_.size() - 1)]);
}

std::pair<std::uint32_t, bool> IndexMap::insert(std::uint64_t key, std::uint32_t value) {
  // With 64 slots the 48th entry fits (192 > 192 is false) and the 49th doubles the table. An
  // empty map also grows here, before mask is taken from its size.
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.value == kNone) {
      slot.key = key;
      slot.value = value;
      ++size_;
      return {value, true};
    }
    if (slot.key == key) return {slot.value, false};
  }
}

void IndexMap::grow() {
  // Built aside first, so that a failed allocation leaves the map as it was.
  std::vector<Slot> fresh(slots_.empty() ? kInitialSlots : slots_.size() * 2);
  const std::size_t mask = fresh.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.value == kNone) continue;
    // The wider mask can change an entry's start slot, so each is placed anew; keys are already
    // distinct and need no comparing.
    std::size_t i = mix(slot.key) & mask;
    while (fresh[i].value != kNone) i = (i + 1) & mask;
    fresh[i] = slot;
  }
  slots_.swap(fresh);
}

}  // namespace kavrelo
