#pragma once

#include <QString>

#include <optional>

namespace kavrelo {

// A raster tile server: its address template ({z}, {x}, {y}), its maximum zoom (none: the
// map's default) and the credit its terms ask to show.
struct TileServer {
  QString url_template;
  std::optional<int> max_zoom;
  QString attribution;
};

// The two tile servers of the threat map: the dark style ("Hacker", "Equipo Azul") and the
// street map ("Apple"). Their address templates are settings: the environment variables
// KAVRELO_DARK_TILES and KAVRELO_STREET_TILES, else the keys map/dark_tiles and
// map/street_tiles of kavrelo.ini in the per-user configuration folder, else our defaults.
// A template is a whole URL, scheme included. Reads the file: call it once, at start-up.
struct MapTileServers {
  TileServer dark;
  TileServer street;
};
MapTileServers load_map_tile_servers();

// The path of the settings file read above.
QString map_settings_path();

}  // namespace kavrelo
