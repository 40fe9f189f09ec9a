#include "app/map_step_preparer.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "eventlog/ipv4_finder.h"

namespace kavrelo {

namespace {

MapStepQueue::Address parsed(std::string_view text) { return {text, GeoIpReader::parse_ipv4(text)}; }

GeoResult locate(const GeoIpReader& reader, const MapStepQueue::Address& address) {
  return address.ipv4 ? reader.lookup_ipv4(*address.ipv4) : reader.lookup(address.text);
}

}  // namespace

void queue_map_step(MapStepQueue& queue, std::string_view message) {
  std::string_view addresses[2];
  const std::size_t found = find_first_ipv4_addresses(message, addresses);
  if (found == 0) return;
  queue.push(parsed(addresses[0]), found > 1 ? std::optional(parsed(addresses[1])) : std::nullopt);
}

// A walk of the database's tree is a chain of cache misses: the addresses are walked together
// first, and the cache sets of the steps a few ahead are loaded before they are asked for.
std::unique_ptr<AlertWork> MapStepPreparer::prepare(std::span<const std::string_view> alerts) const {
  auto work = std::make_unique<PreparedMapSteps>();
  MapStepQueue& queue = work->steps;
  for (const std::string_view message : alerts) queue_map_step(queue, message);
  if (queue.empty()) return nullptr;

  const std::vector<MapStepQueue::Step>& steps = queue.steps();
  std::vector<std::uint32_t> addresses;
  addresses.reserve(2 * steps.size());
  for (const MapStepQueue::Step& step : steps) {
    if (const auto source = step.source().ipv4) addresses.push_back(*source);
    if (const auto destination = step.destination(); destination && destination->ipv4) {
      addresses.push_back(*destination->ipv4);
    }
  }
  reader_->prepare_ipv4(addresses);

  constexpr std::size_t kAhead = 8;
  const auto prefetch = [this](const MapStepQueue::Step& step) {
    if (const auto source = step.source().ipv4) reader_->prefetch_ipv4(*source);
    if (const auto destination = step.destination(); destination && destination->ipv4) {
      reader_->prefetch_ipv4(*destination->ipv4);
    }
  };
  for (std::size_t i = 0; i < kAhead && i < steps.size(); ++i) prefetch(steps[i]);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i + kAhead < steps.size()) prefetch(steps[i + kAhead]);
    const GeoResult source = locate(*reader_, steps[i].source());
    const auto destination_ip = steps[i].destination();
    const GeoResult destination =
        destination_ip && source.status == GeoLookup::Found ? locate(*reader_, *destination_ip)
                                                            : GeoResult{};
    queue.answer(i, source, destination);
  }
  return work;
}

}  // namespace kavrelo
