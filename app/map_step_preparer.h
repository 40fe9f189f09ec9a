#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "app/geoip_reader.h"
#include "app/map_step_queue.h"
#include "eventlog/alert_work.h"

namespace kavrelo {

// The map steps of a written batch's alert lines, their addresses found, parsed and looked up.
struct PreparedMapSteps : AlertWork {
  MapStepQueue steps;
};

// Queues the map step of one alert line: its first two addresses (nothing for a line without
// any). Parses them; looks nothing up.
void queue_map_step(MapStepQueue& queue, std::string_view message);

// The part of the alert lines' map steps that needs no map state, done while their batch is
// written (the event log's alert preparer): finding the addresses, parsing them and looking
// both up, so that the GUI thread's pass only applies the answers. Holds its own reader of the
// database (the main window's reader and its cache stay the GUI thread's).
// Threading: prepare is called on one thread at a time (the store writer's hook thread).
class MapStepPreparer {
 public:
  explicit MapStepPreparer(std::unique_ptr<GeoIpReader> reader) : reader_(std::move(reader)) {}

  // The steps of these alert lines, in order, every address looked up; nullptr when none of
  // them names an address.
  std::unique_ptr<AlertWork> prepare(std::span<const std::string_view> alerts) const;

 private:
  std::unique_ptr<GeoIpReader> reader_;
};

}  // namespace kavrelo
