// The threat map of the main window: its set-up, the plotting of alert lines, the path reset
// at a capture start and the tile server of each theme. GUI thread only.

#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/application_gui.h"
#include "app/geoip_reader.h"
#include "app/rounded_panel.h"
#include "eventlog/ipv4_finder.h"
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
  plotted_paths.clear();
  map_widget->remove_all_paths();
}

void ApplicationGUI::_plot_alert_on_map(std::string_view message) {
  const std::vector<std::string_view> addresses = find_ipv4_addresses(message);
  if (addresses.empty()) return;
  plot_ip_on_map(addresses[0],
                 addresses.size() > 1 ? std::optional(addresses[1]) : std::nullopt);
}

void ApplicationGUI::plot_ip_on_map(std::string_view src_ip,
                                    std::optional<std::string_view> dst_ip) {
  const GeoResult source = geoip_reader->lookup(src_ip);
  if (source.status != GeoLookup::Found) return;
  const GeoLocation from = source.location;

  if (map_markers.size() >= kMaxMapMarkers) {
    map_widget->remove_marker(map_markers.front());
    map_markers.pop_front();
  }
  map_markers.push_back(map_widget->place_marker(
      from.latitude, from.longitude,
      QStringLiteral("Anomalía: ") + QString::fromUtf8(src_ip.data(), qsizetype(src_ip.size())),
      kMapRed));
  map_widget->set_position(from.latitude, from.longitude);

  if (!dst_ip) return;
  std::pair<std::string, std::string> pair{std::string(src_ip), std::string(*dst_ip)};
  if (plotted_paths.contains(pair)) return;
  const GeoResult destination = geoip_reader->lookup(*dst_ip);
  if (destination.status != GeoLookup::Found) return;  // looked up again on its next alert
  if (plotted_paths.size() >= kMaxMapPaths) _reset_map_paths();
  const GeoLocation to = destination.location;
  map_widget->draw_path({{from.latitude, from.longitude}, {to.latitude, to.longitude}}, kMapRed,
                        kPathWidth);
  plotted_paths.insert(std::move(pair));
}

}  // namespace kavrelo
