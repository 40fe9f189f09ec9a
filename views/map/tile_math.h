#pragma once

#include <QPointF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace kavrelo::map {

inline constexpr int kTileSize = 256;
inline constexpr double kMaxLatitude = 85.0511287798066;  // the square Web-Mercator world

struct GeoPoint {
  double latitude = 0.0;
  double longitude = 0.0;
};

// One tile of the XYZ scheme; x is already wrapped into [0, 2^z).
struct TileId {
  int z = 0;
  int x = 0;
  int y = 0;
  friend bool operator==(const TileId&, const TileId&) = default;
};

// Width (and height) of the whole world at a zoom level, in pixels.
double world_size(int zoom);
// Web-Mercator pixel coordinates of a point at a zoom level: x grows east from -180 deg,
// y south from the top edge of the square world.
QPointF project(const GeoPoint& point, int zoom);
GeoPoint unproject(const QPointF& world, int zoom);
// Longitude folded into [-180, 180), latitude clamped to the square world.
GeoPoint normalized(const GeoPoint& point);

// The tiles a view of `size` pixels centred on `centre` (world pixels) shows, nearest to the
// centre first, each once even where the world repeats.
std::vector<TileId> tiles_covering(const QPointF& centre, const QSize& size, int zoom);

// The address of a tile: {z}, {x} and {y} of the template replaced by decimal integers.
QString tile_url(const QString& url_template, const TileId& tile);

}  // namespace kavrelo::map
