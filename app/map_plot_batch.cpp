/*
 * Gathers one drain's map changes, bounding the markers with a ring and the paths by resets.
 */
#include "app/map_plot_batch.h"

namespace kavrelo {

void MapPlotBatch::add_marker(const GeoLocation& at, std::string_view address) {
  // The 51st marker finds placed_ at 50 and takes slot 0, replacing the oldest.
  Marker& slot = markers_[placed_ % kMaxMarkers];
  slot.at = at;
  slot.address.assign(address);  // reuses the slot's storage
  ++placed_;
  centre_ = at;
}

void MapPlotBatch::reset_paths() {
  paths_.clear();
  reset_paths_ = true;
}

void MapPlotBatch::clear() {
  placed_ = 0;
  paths_.clear();
  reset_paths_ = false;
  centre_.reset();
}

}  // namespace kavrelo
