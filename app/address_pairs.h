#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrelo {

// A small set of (source, destination) address texts: the map's pairs joined by a line, never
// more than a few dozen, asked about once per alert line. A flat list of hashed pairs: a look-up
// compares hashes and touches no node; emptying keeps the slots (and their strings' storage)
// for the next pairs, so that filling it again allocates nothing.
// Threading: none of its own (the main window uses it on the GUI thread).
class AddressPairs {
 public:
  bool contains(std::string_view source, std::string_view destination) const;
  bool contains(const std::pair<std::string, std::string>& pair) const {
    return contains(pair.first, pair.second);
  }
  // Adds the pair; one already held is not added again.
  void insert(std::string_view source, std::string_view destination);
  void clear() noexcept { size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  struct Entry {
    std::string source;
    std::string destination;
  };
  static std::uint64_t hash_of(std::string_view source, std::string_view destination) noexcept;
  bool find(std::uint64_t hash, std::string_view source, std::string_view destination) const;

  // The first size_ of each are held; the hashes apart, so that a look-up scans a few cache
  // lines only.
  std::vector<std::uint64_t> hashes_;
  std::vector<Entry> entries_;
  std::size_t size_ = 0;
};

}  // namespace kavrelo
