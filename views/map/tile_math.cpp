/*
 * Converts between geographic points and pixels of the square world map, and picks the tiles a
 * view needs. World pixels hold for one zoom level only, so project(), unproject() and
 * tiles_covering() must be given the same zoom to work together.
 */
#include "views/map/tile_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavrelo::map {

double world_size(int zoom) { return std::ldexp(double(kTileSize), zoom); }

// The latitude clamp keeps the logarithm finite, since at a pole one of its factors would be zero.
// Longitude isn't folded: at zoom 1, where the world is 512 wide, 190 degrees gives x of about
// 526.
QPointF project(const GeoPoint& point, int zoom) {
  const double size = world_size(zoom);
  const double latitude = std::clamp(point.latitude, -kMaxLatitude, kMaxLatitude);
  const double sine = std::sin(latitude * std::numbers::pi / 180.0);
  const double x = (point.longitude + 180.0) / 360.0 * size;
  const double y = (0.5 - std::log((1.0 + sine) / (1.0 - sine)) / (4.0 * std::numbers::pi)) * size;
  return {x, y};
}

GeoPoint unproject(const QPointF& world, int zoom) {
  const double size = world_size(zoom);
  const double longitude = world.x() / size * 360.0 - 180.0;
  const double n = std::numbers::pi * (1.0 - 2.0 * world.y() / size);
  const double latitude = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
  return {latitude, longitude};
}

GeoPoint normalized(const GeoPoint& point) {
  // fmod() keeps the sign of its first operand: -190 becomes -10, then 350, and finally 170. An
  // input of 180 comes out as -180.
  double longitude = std::fmod(point.longitude + 180.0, 360.0);
  if (longitude < 0) longitude += 360.0;
  return {std::clamp(point.latitude, -kMaxLatitude, kMaxLatitude), longitude - 180.0};
}

std::vector<TileId> tiles_covering(const QPointF& centre, const QSize& size, int zoom) {
  const int count = 1 << zoom;
  const double left = centre.x() - size.width() / 2.0;
  const double top = centre.y() - size.height() / 2.0;
  const int x0 = int(std::floor(left / kTileSize));
  // The tiny subtraction keeps an edge that falls exactly on a tile boundary from adding a column:
  // a view from 0 to 512 ends in column 1, not 2. Columns may be negative or past the world, while
  // rows are cut to it.
  const int x1 = int(std::floor((left + size.width() - 1e-9) / kTileSize));
  const int y0 = std::max(0, int(std::floor(top / kTileSize)));
  const int y1 = std::min(count - 1, int(std::floor((top + size.height() - 1e-9) / kTileSize)));

  struct Candidate {
    TileId tile;
    double distance;
  };
  std::vector<Candidate> candidates;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double dx = (x + 0.5) * kTileSize - centre.x();
      const double dy = (y + 0.5) * kTileSize - centre.y();
      // The remainder of a negative column is negative, hence the added count: at zoom 1, column
      // -1 becomes 1. Distance uses the unwrapped column, where the tile is actually seen.
      const int wrapped = ((x % count) + count) % count;
      candidates.push_back({{zoom, wrapped, y}, dx * dx + dy * dy});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  std::vector<TileId> tiles;
  // Going through the sorted list keeps the nearest copy of a repeated tile.
  for (const Candidate& candidate : candidates) {
    if (std::find(tiles.begin(), tiles.end(), candidate.tile) == tiles.end()) {
      tiles.push_back(candidate.tile);
    }
  }
  return tiles;
}

// The result also serves as the key of the pixmap cache and of the fetcher's maps, so equal tiles
// must give identical strings.
QString tile_url(const QString& url_template, const TileId& tile) {
  QString url = url_template;
  url.replace(QLatin1String("{z}"), QString::number(tile.z));
  url.replace(QLatin1String("{x}"), QString::number(tile.x));
  url.replace(QLatin1String("{y}"), QString::number(tile.y));
  return url;
}

}  // namespace kavrelo::map
