/*
 * Turns a batch's alert lines into map steps that already carry their answers. Each line goes
 * through queue_map_step into one queue, which visit_with_lookups_ahead then walks so that each
 * step's results are stored at its own index.
 */
#include "app/map_step_preparer.h"

#include <optional>

#include "eventlog/ipv4_finder.h"

namespace kavrelo {

void queue_map_step(MapStepQueue& queue, std::string_view message) {
  std::string_view addresses[2];
  const std::size_t found = find_first_ipv4_addresses(message, addresses);
  if (found == 0) return;
  queue.push(map_address(addresses[0]),
             found > 1 ? std::optional(map_address(addresses[1])) : std::nullopt);
}

std::unique_ptr<AlertWork> MapStepPreparer::prepare(std::span<const std::string_view> alerts) const {
  auto work = std::make_unique<PreparedMapSteps>();
  MapStepQueue& queue = work->steps;
  for (const std::string_view message : alerts) queue_map_step(queue, message);
  if (queue.empty()) return nullptr;

  // A reference to the queue's own vector: answer changes steps in place, but a push during the
  // walk could invalidate it.
  const std::vector<MapStepQueue::Step>& steps = queue.steps();
  visit_with_lookups_ahead(*reader_, steps, [&](std::size_t i) {
    const GeoResult source = locate(*reader_, steps[i].source());
    const auto destination_ip = steps[i].destination();
    // Without a located source the destination is not looked up and keeps the default status,
    // NotFound.
    const GeoResult destination =
        destination_ip && source.status == GeoLookup::Found ? locate(*reader_, *destination_ip)
                                                            : GeoResult{};
    queue.answer(i, source, destination);
  });
  return work;
}

}  // namespace kavrelo
