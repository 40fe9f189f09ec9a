/*
 * Keeps a set of address-text pairs by folding both texts into one 64-bit hash and scanning the
 * held hashes in order. Membership tests and insertion share that search, which compares the texts
 * wherever the hashes agree, so a collision cannot pass for a match. Slots at or past size_ are
 * leftovers that insertion overwrites.
 */
#include "app/address_pairs.h"

#include <cstring>

namespace kavrelo {

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// Eight bytes at a time: address texts are at most 15 characters.
std::uint64_t mix_text(std::uint64_t hash, std::string_view text) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, text.data() + i, text.size() - i);
  hash = (hash ^ tail ^ std::uint64_t(text.size()) << 56) * kMultiplier;
  return hash ^ hash >> 29;
}

}  // namespace

std::uint64_t AddressPairs::hash_of(std::string_view source,
                                    std::string_view destination) noexcept {
  return mix_text(mix_text(0x243F6A8885A308D3ull, source), destination);
}

bool AddressPairs::find(std::uint64_t hash, std::string_view source,
                        std::string_view destination) const {
  for (std::size_t i = 0; i < size_; ++i) {
    if (hashes_[i] == hash && entries_[i].source == source &&
        entries_[i].destination == destination) {
      return true;
    }
  }
  return false;
}

bool AddressPairs::contains(std::string_view source, std::string_view destination) const {
  return find(hash_of(source, destination), source, destination);
}

void AddressPairs::insert(std::string_view source, std::string_view destination) {
  const std::uint64_t hash = hash_of(source, destination);
  if (find(hash, source, destination)) return;
  // Grows both lists together, and only once the slots kept by clear() are used up.
  if (size_ == entries_.size()) {
    entries_.emplace_back();
    hashes_.push_back(0);
  }
  hashes_[size_] = hash;
  entries_[size_].source.assign(source);
  entries_[size_].destination.assign(destination);
  ++size_;
}

}  // namespace kavrelo
