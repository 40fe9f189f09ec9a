/*
 * Describes the two tile servers of the threat map, with address templates that can be overridden
 * and credits fixed here. load_map_tile_servers opens the ini file once and hands it to setting
 * for each template.
 */
#include "app/map_settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace kavrelo {

namespace {

QString setting(const char* variable, const QSettings& file, const char* key,
                const QString& fallback) {
  const QString from_environment = qEnvironmentVariable(variable);
  // An empty variable counts as unset, as does an empty value in the file, so neither can blank a
  // template.
  if (!from_environment.isEmpty()) return from_environment;
  // QSettings takes the part before the slash as the ini group: "map/dark_tiles" is dark_tiles
  // under [map].
  const QString from_file = file.value(QLatin1String(key)).toString();
  return from_file.isEmpty() ? fallback : from_file;
}

}  // namespace

QString map_settings_path() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("Kavrelo/kavrelo.ini"));
}

MapTileServers load_map_tile_servers() {
  const QSettings file(map_settings_path(), QSettings::IniFormat);
  MapTileServers servers;
  servers.dark.url_template =
      setting("KAVRELO_DARK_TILES", file, "map/dark_tiles",
              QStringLiteral("https://a.basemaps.cartocdn.com/dark_all/{z}/{x}/{y}.png"));
  servers.dark.attribution = QStringLiteral("© OpenStreetMap contributors © CARTO");
  servers.street.url_template =
      setting("KAVRELO_STREET_TILES", file, "map/street_tiles",
              QStringLiteral("https://mt0.google.com/vt/lyrs=m&hl=en&x={x}&y={y}&z={z}&s=Ga"));
  servers.street.max_zoom = 22;
  servers.street.attribution = QStringLiteral("Datos del mapa © Google");
  return servers;
}

}  // namespace kavrelo
