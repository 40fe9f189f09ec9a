#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/geoip_reader.h"

namespace kavrelo {

// What the alerts of one event-log drain leave for the map widget. A drain may bring thousands
// of alert lines, but only its last 50 markers, the lines drawn since its last path reset and
// its last centre can still be seen when it ends: the rest is kept out of the widget.
// Threading: GUI thread only (owned by ApplicationGUI).
class MapPlotBatch {
 public:
  static constexpr std::size_t kMaxMarkers = 50;

  struct Marker {
    GeoLocation at;
    std::string address;  // the source's text; short enough to stay inside the string
  };
  struct Path {
    GeoLocation from;
    GeoLocation to;
  };

  void add_marker(const GeoLocation& at, std::string_view address);
  void add_path(const GeoLocation& from, const GeoLocation& to) { paths_.push_back({from, to}); }
  // Every line drawn so far goes, on the widget as well as in this batch.
  void reset_paths();

  bool empty() const noexcept { return placed_ == 0 && paths_.empty() && !reset_paths_; }
  // How many markers the drain placed, also those pushed out again.
  std::size_t placed() const noexcept { return placed_; }
  // The markers still standing, oldest first: the last min(placed, 50).
  template <typename Visit>
  void for_each_marker(Visit&& visit) const {
    const std::size_t kept = placed_ < kMaxMarkers ? placed_ : kMaxMarkers;
    for (std::size_t i = placed_ - kept; i < placed_; ++i) visit(markers_[i % kMaxMarkers]);
  }
  const std::vector<Path>& paths() const noexcept { return paths_; }
  bool resets_paths() const noexcept { return reset_paths_; }
  const std::optional<GeoLocation>& centre() const noexcept { return centre_; }

  void clear();

 private:
  std::array<Marker, kMaxMarkers> markers_;  // a ring: slot placed_ % 50 is the next
  std::size_t placed_ = 0;
  std::vector<Path> paths_;
  bool reset_paths_ = false;
  std::optional<GeoLocation> centre_;
};

}  // namespace kavrelo
