/*
 * Keeps distinct ports in one of three forms and moves to the next form inside insert, never back.
 * A non-null bits_ is tested first, since size_ goes on counting once the bitmap takes over;
 * without it, size_ alone tells the in-place array from the list. A duplicate returns false before
 * anything changes.
 */
#include "analysis/port_set.h"

#include <algorithm>
#include <cstring>

namespace kavrelo {

namespace {
constexpr std::size_t kBitmapWords = 65536 / 64;
constexpr std::uint32_t kFirstListCapacity = 32;
}  // namespace

bool PortSet::contains(std::uint16_t port) const noexcept {
  // Port 443 is bit 59 of word 6.
  if (bits_) return (bits_[port >> 6] >> (port & 63)) & 1U;
  if (size_ <= kInline) return std::find(inline_, inline_ + size_, port) != inline_ + size_;
  return std::binary_search(list_.get(), list_.get() + size_, port);
}

// Needs a port not yet listed and its lower_bound position as at, or the order binary_search
// relies on is lost.
void PortSet::insert_listed(std::uint16_t port, std::size_t at) {
  if (size_ == capacity_) {
    // Doubles from 32 up to 1024, which is kListLimit, so a full list of that size becomes a
    // bitmap instead.
    const std::uint32_t capacity = std::max(kFirstListCapacity, capacity_ * 2);
    auto grown = std::make_unique<std::uint16_t[]>(capacity);
    std::memcpy(grown.get(), list_.get(), size_ * sizeof(std::uint16_t));
    list_ = std::move(grown);
    capacity_ = capacity;
  }
  std::memmove(list_.get() + at + 1, list_.get() + at, (size_ - at) * sizeof(std::uint16_t));
  list_[at] = port;
  ++size_;
}

bool PortSet::insert(std::uint16_t port) {
  if (bits_) {
    std::uint64_t& word = bits_[port >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (port & 63);
    if (word & bit) return false;
    word |= bit;
    ++size_;
    return true;
  }
  std::size_t at = 0;
  if (size_ <= kInline) {
    if (std::find(inline_, inline_ + size_, port) != inline_ + size_) return false;
    if (size_ < kInline) {
      inline_[size_++] = port;
      return true;
    }
    // The in-place ports move to the list, sorted, and the new one joins them there.
    auto list = std::make_unique<std::uint16_t[]>(kFirstListCapacity);
    std::copy(inline_, inline_ + kInline, list.get());
    std::sort(list.get(), list.get() + kInline);
    list_ = std::move(list);
    capacity_ = kFirstListCapacity;
    // size_ is still 12 here; insert_listed makes it 13, which switches contains to the list.
    at = static_cast<std::size_t>(std::lower_bound(list_.get(), list_.get() + size_, port) -
                                  list_.get());
  } else {
    const std::uint16_t* begin = list_.get();
    const std::uint16_t* found = std::lower_bound(begin, begin + size_, port);
    if (found != begin + size_ && *found == port) return false;
    // Reached only by a new port, so a duplicate at 1024 ports does not convert the list.
    if (size_ >= kListLimit) {
      auto bits = std::make_unique<std::uint64_t[]>(kBitmapWords);  // zeroed
      for (std::uint32_t i = 0; i < size_; ++i) {
        bits[list_[i] >> 6] |= std::uint64_t{1} << (list_[i] & 63);
      }
      bits[port >> 6] |= std::uint64_t{1} << (port & 63);
      bits_ = std::move(bits);
      list_.reset();
      capacity_ = 0;
      ++size_;
      return true;
    }
    at = static_cast<std::size_t>(found - begin);
  }
  insert_listed(port, at);
  return true;
}

std::size_t PortSet::memory_bytes() const noexcept {
  // capacity_ is 0 beside a bitmap, so the two terms never add up.
  return (bits_ ? kBitmapWords * sizeof(std::uint64_t) : 0) + capacity_ * sizeof(std::uint16_t);
}

}  // namespace kavrelo
