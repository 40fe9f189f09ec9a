#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kavrelo {

// The distinct destination ports seen on one address pair. Most pairs see a handful, kept in
// place; more go to a sorted list; past kListLimit the set becomes a bitmap of all 65,536
// ports (8 KiB), so a pair's set never outgrows that however many ports it collects.
// 48 bytes in place, so that it shares a cache line with its edge.
// Threading: none of its own; its owner synchronises.
class PortSet {
 public:
  static constexpr std::size_t kInline = 12;
  static constexpr std::size_t kListLimit = 1024;

  // Adds port; true when it was not in the set yet.
  bool insert(std::uint16_t port);
  bool contains(std::uint16_t port) const noexcept;

  std::size_t size() const noexcept { return size_; }
  // Heap bytes held beyond the object itself.
  std::size_t memory_bytes() const noexcept;

 private:
  void insert_listed(std::uint16_t port, std::size_t at);

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;             // of list_
  std::uint16_t inline_[kInline] = {};     // the ports while size_ <= kInline
  std::unique_ptr<std::uint16_t[]> list_;  // sorted, while kInline < size_ <= kListLimit
  std::unique_ptr<std::uint64_t[]> bits_;  // once size_ > kListLimit
};

}  // namespace kavrelo
