// The threat map of the main window: its set-up, the plotting of alert lines, the path reset
// at a capture start and the tile server of each theme. GUI thread only.

#include <QMetaObject>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <utility>

#include "app/application_gui.h"
#include "app/geoip_reader.h"
#include "app/map_step_preparer.h"
#include "app/rounded_panel.h"
#include "eventlog/event_log.h"
#include "views/map/slippy_map.h"

namespace kavrelo {

namespace {

constexpr std::size_t kMaxMapMarkers = 50;
constexpr std::size_t kMaxMapPaths = 50;
constexpr double kStartLatitude = 40.416775;  // Madrid
constexpr double kStartLongitude = -3.70379;
constexpr int kStartZoom = 5;
const QColor kMapRed("#FF0000");
constexpr int kPathWidth = 2;

QString tile_cache_folder() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  return base.isEmpty() ? QString() : base + QStringLiteral("/tiles");
}

}  // namespace

void ApplicationGUI::_setup_map_tab() {
  const GeoIpDatabase database = default_geoip_database();
  std::unique_ptr<GeoIpReader> reader = GeoIpReader::open(database.path);
  if (reader == nullptr) return;  // no database: no map tab, nothing reported

  map_tab = new RoundedPanel(10);
  map_tab->setObjectName(QStringLiteral("Mapa de Amenazas"));
  auto* column = new QVBoxLayout(map_tab);
  column->setContentsMargins(0, 0, 0, 0);
  notebook->addTab(map_tab, QStringLiteral("Mapa de Amenazas"));
  try {
    map_servers_ = load_map_tile_servers();
    auto* widget = new map::SlippyMap(map_tab, 8, tile_cache_folder());
    widget->setObjectName(QStringLiteral("map_widget"));
    column->addWidget(widget);
    map_widget = widget;
    map_widget->set_position(kStartLatitude, kStartLongitude);
    map_widget->set_zoom(kStartZoom);
  } catch (const std::exception&) {
    // The tab stays, empty; the map is absent for the whole run.
    delete map_widget;
    map_widget = nullptr;
    return;
  }
  map_credits_dbip_ = database.dbip;
  // The alert lines' look-ups are made beside their write, by a reader of its own.
  if (std::unique_ptr<GeoIpReader> own = GeoIpReader::open(database.path)) {
    auto preparer = std::make_shared<MapStepPreparer>(std::move(own));
    event_log_->set_alert_preparer(
        [preparer](std::span<const std::string_view> alerts) { return preparer->prepare(alerts); });
  }
  geoip_reader = std::move(reader);
}

void ApplicationGUI::_set_map_tile_server(const std::string& theme_name) {
  const TileServer& server = theme_name == "Apple" ? map_servers_.street : map_servers_.dark;
  map_widget->set_tile_server(server.url_template, server.max_zoom);
  // DB-IP's licence asks for its credit wherever its data is shown.
  map_widget->set_attribution(map_credits_dbip_
                                  ? server.attribution + QStringLiteral(" | IP Geolocation by DB-IP")
                                  : server.attribution);
}

void ApplicationGUI::_reset_map_paths() {
  _run_map_steps();  // the alerts before the reset first
  plotted_paths.clear();
  map_batch_.reset_paths();
  _show_map_batch();
}

// Called once per alert line of a drain whose batch the preparer did not take. The line's
// addresses wait in map_steps_ until the drain has handed over all its alerts; a queued call
// then runs their steps in one pass and shows the outcome.
void ApplicationGUI::_plot_alert_on_map(std::string_view message) {
  queue_map_step(map_steps_, message);
  _post_map_steps();
}

// The steps of a batch's alerts, looked up while it was written: queued in order with the rest.
void ApplicationGUI::_plot_prepared_on_map(AlertWork& work) {
  auto* prepared = dynamic_cast<PreparedMapSteps*>(&work);
  if (prepared == nullptr) return;
  map_steps_.append(std::move(prepared->steps));
  _post_map_steps();
}

void ApplicationGUI::_post_map_steps() {
  if (map_steps_posted_ || map_steps_.empty()) return;
  map_steps_posted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        try {
          _run_map_steps();
        } catch (...) {
          // Ends only these map steps.
          map_steps_.clear();
          map_batch_.clear();
        }
      },
      Qt::QueuedConnection);
}

void ApplicationGUI::plot_ip_on_map(std::string_view src_ip,
                                    std::optional<std::string_view> dst_ip) {
  _run_map_steps();  // alerts waiting come first
  _map_step(map_address(src_ip), dst_ip ? std::optional(map_address(*dst_ip)) : std::nullopt);
  _show_map_batch();
}

// The waiting steps, in order (their look-ups given a head start), then the widget brought to
// their outcome.
void ApplicationGUI::_run_map_steps() {
  map_steps_posted_ = false;
  if (map_steps_.empty()) return;
  const std::vector<MapStepQueue::Step>& steps = map_steps_.steps();
  visit_with_lookups_ahead(*geoip_reader, steps, [&](std::size_t i) {
    try {
      _map_step(steps[i].source(), steps[i].destination(), steps[i].source_answer(),
                steps[i].destination_answer());
    } catch (...) {
      // Ends only this line's map step.
    }
  });
  map_steps_.clear();
  _show_map_batch();
}

// One alert's effect on the map's state. plotted_paths is kept line by line, as the next line
// depends on it; markers, lines and the centre are collected in map_batch_. Answers looked up
// beforehand (by the preparer's reader) are used as they are and counted as this reader's
// look-ups; the destination's only when the step gets that far, as its look-up would be.
void ApplicationGUI::_map_step(const MapStepQueue::Address& source_ip,
                               const std::optional<MapStepQueue::Address>& destination_ip,
                               const GeoResult* source_answer,
                               const GeoResult* destination_answer) {
  if (source_answer != nullptr) geoip_reader->count_lookup();
  const GeoResult source = source_answer ? *source_answer : locate(*geoip_reader, source_ip);
  if (source.status != GeoLookup::Found) return;
  const GeoLocation from = source.location;
  map_batch_.add_marker(from, source_ip.text);  // also the new centre

  if (!destination_ip || plotted_paths.contains(source_ip.text, destination_ip->text)) return;
  if (destination_answer != nullptr) geoip_reader->count_lookup();
  const GeoResult destination =
      destination_answer ? *destination_answer : locate(*geoip_reader, *destination_ip);
  if (destination.status != GeoLookup::Found) return;  // looked up again on its next alert
  if (plotted_paths.size() >= kMaxMapPaths) {
    plotted_paths.clear();
    map_batch_.reset_paths();
  }
  map_batch_.add_path(from, destination.location);
  plotted_paths.insert(source_ip.text, destination_ip->text);
}

// Brings the widget to the state the plotted alerts would have left one by one: markers pushed
// out again within the batch, lines removed by a reset within it and every centre but the last
// never reach it.
void ApplicationGUI::_show_map_batch() {
  if (map_batch_.empty()) return;
  static_assert(MapPlotBatch::kMaxMarkers == kMaxMapMarkers);
  if (map_batch_.resets_paths()) map_widget->remove_all_paths();
  for (const MapPlotBatch::Path& path : map_batch_.paths()) {
    map_widget->draw_path({{path.from.latitude, path.from.longitude},
                           {path.to.latitude, path.to.longitude}},
                          kMapRed, kPathWidth);
  }
  const std::size_t total = map_markers.size() + map_batch_.placed();
  for (std::size_t excess = total > kMaxMapMarkers ? total - kMaxMapMarkers : 0;
       excess > 0 && !map_markers.empty(); --excess) {
    map_widget->remove_marker(map_markers.front());
    map_markers.pop_front();
  }
  map_batch_.for_each_marker([this](const MapPlotBatch::Marker& marker) {
    map_markers.push_back(map_widget->place_marker(
        marker.at.latitude, marker.at.longitude,
        QStringLiteral("Anomalía: ") + QString::fromUtf8(marker.address.data(),
                                                         qsizetype(marker.address.size())),
        kMapRed));
  });
  if (const auto& centre = map_batch_.centre()) {
    map_widget->set_position(centre->latitude, centre->longitude);
  }
  map_batch_.clear();
}

}  // namespace kavrelo
