/*
 * Stores alert addresses as self-contained steps and runs their look-ups so that the memory reads
 * overlap. push copies the texts in, answer adds the results, and append joins another queue's
 * steps behind those waiting. visit_with_lookups_ahead readies the reader for the steps still
 * unanswered, then visits all of them in order.
 */
#include "app/map_step_queue.h"

#include <cstring>

namespace kavrelo {

namespace {
constexpr std::size_t kKeptSteps = 8192;  // storage kept between drains: about 300 KB
}

void MapStepQueue::push(const Address& source, const std::optional<Address>& destination) {
  // An empty or overlong source drops the whole step; such a destination is merely left out below,
  // and the step stays.
  if (source.text.empty() || source.text.size() > kMaxAddress) return;
  Step& step = steps_.emplace_back();
  std::memcpy(step.source_, source.text.data(), source.text.size());
  step.source_size_ = static_cast<std::uint8_t>(source.text.size());
  if (source.ipv4) {
    step.source_ipv4_ = *source.ipv4;
    // A flag marks the number as present because no 32-bit value, 0 included, is free to mean "not
    // parsed".
    step.parsed_ |= Step::source_flag;
  }
  if (destination && !destination->text.empty() && destination->text.size() <= kMaxAddress) {
    std::memcpy(step.destination_, destination->text.data(), destination->text.size());
    step.destination_size_ = static_cast<std::uint8_t>(destination->text.size());
    if (destination->ipv4) {
      step.destination_ipv4_ = *destination->ipv4;
      step.parsed_ |= Step::destination_flag;
    }
  }
}

void MapStepQueue::answer(std::size_t i, const GeoResult& source,
                          const GeoResult& destination) noexcept {
  Step& step = steps_[i];
  step.source_answer_ = source;
  step.destination_answer_ = destination;
  step.answered_ = true;
}

void MapStepQueue::append(MapStepQueue&& other) {
  if (steps_.empty()) {
    // Swapping takes over the other queue's storage without copying a step, and hands it this
    // queue's empty storage in exchange.
    steps_.swap(other.steps_);
  } else {
    steps_.insert(steps_.end(), other.steps_.begin(), other.steps_.end());
  }
  other.steps_.clear();
}

void MapStepQueue::clear() noexcept {
  steps_.clear();
  // A vector's clear keeps its capacity, so after an unusually large drain the storage is swapped
  // into a temporary and freed with it.
  if (steps_.capacity() > kKeptSteps) {
    std::vector<Step>().swap(steps_);
  }
}

MapStepQueue::Address map_address(std::string_view text) {
  return {text, GeoIpReader::parse_ipv4(text)};
}

GeoResult locate(const GeoIpReader& reader, const MapStepQueue::Address& address) {
  return address.ipv4 ? reader.lookup_ipv4(*address.ipv4) : reader.lookup(address.text);
}

void visit_with_lookups_ahead(const GeoIpReader& reader, const std::vector<MapStepQueue::Step>& steps,
                              const std::function<void(std::size_t)>& visit) {
  constexpr std::size_t kAhead = 8;
  // Preparing only saves time: if it throws, for instance when memory runs out, the visits below
  // still look up what they need.
  try {
    std::vector<std::uint32_t> addresses;
    addresses.reserve(2 * steps.size());
    for (const MapStepQueue::Step& step : steps) {
      if (step.source_answer() != nullptr) continue;
      if (const auto source = step.source().ipv4) addresses.push_back(*source);
      if (const auto destination = step.destination(); destination && destination->ipv4) {
        addresses.push_back(*destination->ipv4);
      }
    }
    reader.prepare_ipv4(addresses);
  } catch (...) {
  }
  const auto prefetch = [&reader](const MapStepQueue::Step& step) {
    if (step.source_answer() != nullptr) return;
    if (const auto source = step.source().ipv4) reader.prefetch_ipv4(*source);
    if (const auto destination = step.destination(); destination && destination->ipv4) {
      reader.prefetch_ipv4(*destination->ipv4);
    }
  };
  // With 20 steps, this loop prefetches 0 to 7; visit 0 is then preceded by the prefetch of step
  // 8, visit 11 by that of step 19, and later visits have nothing left to prefetch.
  for (std::size_t i = 0; i < kAhead && i < steps.size(); ++i) prefetch(steps[i]);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i + kAhead < steps.size()) prefetch(steps[i + kAhead]);
    visit(i);
  }
}

}  // namespace kavrelo
