#include "app/address_pairs.h"

namespace kavrelo {

std::uint64_t AddressPairs::hash_of(std::string_view source,
                                    std::string_view destination) noexcept {
  // FNV-1a over both texts, with a separator no address text holds.
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](std::string_view text) {
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  };
  mix(source);
  hash = (hash ^ 0x100u) * 1099511628211ull;
  mix(destination);
  return hash;
}

const AddressPairs::Entry* AddressPairs::find(std::uint64_t hash, std::string_view source,
                                              std::string_view destination) const {
  for (std::size_t i = 0; i < size_; ++i) {
    const Entry& entry = entries_[i];
    if (entry.hash == hash && entry.source == source && entry.destination == destination) {
      return &entry;
    }
  }
  return nullptr;
}

bool AddressPairs::contains(std::string_view source, std::string_view destination) const {
  return find(hash_of(source, destination), source, destination) != nullptr;
}

void AddressPairs::insert(std::string_view source, std::string_view destination) {
  const std::uint64_t hash = hash_of(source, destination);
  if (find(hash, source, destination) != nullptr) return;
  if (size_ == entries_.size()) entries_.emplace_back();
  Entry& entry = entries_[size_];
  entry.hash = hash;
  entry.source.assign(source);
  entry.destination.assign(destination);
  ++size_;
}

}  // namespace kavrelo
