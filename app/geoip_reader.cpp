#include "app/geoip_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <array>
#include <cstring>

#include <maxminddb.h>

namespace kavrelo {

namespace {

// A strict dotted quad: four groups of 1 to 3 digits, each at most 255, no leading zero.
bool parse_dotted_quad(std::string_view text, std::array<unsigned char, 4>& out) {
  std::size_t pos = 0;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + unsigned(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    out[std::size_t(group)] = static_cast<unsigned char>(value);
  }
  return pos == text.size();
}

// A coordinate of the entry at the given path, double or float; 0 when missing.
double coordinate(MMDB_entry_s* entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(entry, &data, path) != MMDB_SUCCESS || !data.has_data) return 0.0;
  if (data.type == MMDB_DATA_TYPE_DOUBLE) return data.double_value;
  if (data.type == MMDB_DATA_TYPE_FLOAT) return double(data.float_value);
  return 0.0;
}

const char* const kNestedLatitude[] = {"location", "latitude", nullptr};
const char* const kNestedLongitude[] = {"location", "longitude", nullptr};
const char* const kFlatLatitude[] = {"latitude", nullptr};
const char* const kFlatLongitude[] = {"longitude", nullptr};

}  // namespace

void GeoIpReader::Closer::operator()(MMDB_s* db) const noexcept {
  MMDB_close(db);
  delete db;
}

GeoIpReader::GeoIpReader(std::unique_ptr<MMDB_s, Closer> db) : db_(std::move(db)) {}
GeoIpReader::~GeoIpReader() = default;

std::unique_ptr<GeoIpReader> GeoIpReader::open(const std::string& path) {
  auto* raw = new MMDB_s{};
  if (MMDB_open(path.c_str(), MMDB_MODE_MMAP, raw) != MMDB_SUCCESS) {
    delete raw;  // MMDB_open frees what it allocated before failing
    return nullptr;
  }
  return std::unique_ptr<GeoIpReader>(new GeoIpReader(std::unique_ptr<MMDB_s, Closer>(raw)));
}

GeoResult GeoIpReader::lookup(std::string_view address) const {
  ++lookups_;
  MMDB_lookup_result_s found{};
  int mmdb_error = MMDB_SUCCESS;
  if (address.find(':') != std::string_view::npos) {
    // IPv6 text: libmaxminddb parses it (numeric only, no name resolution).
    const std::string text(address);
    int gai_error = 0;
    found = MMDB_lookup_string(db_.get(), text.c_str(), &gai_error, &mmdb_error);
    if (gai_error != 0) return {GeoLookup::InvalidAddress, {}};
  } else {
    // Dotted quads are parsed here: faster than the resolver, and strict.
    std::array<unsigned char, 4> bytes{};
    if (!parse_dotted_quad(address, bytes)) return {GeoLookup::InvalidAddress, {}};
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    std::memcpy(&socket_address.sin_addr, bytes.data(), bytes.size());  // network order
    found = MMDB_lookup_sockaddr(db_.get(), reinterpret_cast<const sockaddr*>(&socket_address),
                                 &mmdb_error);
  }
  if (mmdb_error != MMDB_SUCCESS || !found.found_entry) return {GeoLookup::NotFound, {}};

  GeoLocation location;
  location.latitude = coordinate(&found.entry, kNestedLatitude);
  location.longitude = coordinate(&found.entry, kNestedLongitude);
  if (location.latitude == 0.0 && location.longitude == 0.0) {
    location.latitude = coordinate(&found.entry, kFlatLatitude);
    location.longitude = coordinate(&found.entry, kFlatLongitude);
  }
  if (location.latitude == 0.0 || location.longitude == 0.0) return {GeoLookup::NoLocation, {}};
  return {GeoLookup::Found, location};
}

GeoIpDatabase default_geoip_database() {
  const QDir folder(QCoreApplication::applicationDirPath());
  const QString geolite = folder.filePath(QString::fromLatin1(kGeoLiteFileName));
  if (QFileInfo::exists(geolite)) return {geolite.toStdString(), false};
  return {folder.filePath(QString::fromLatin1(kDbIpFileName)).toStdString(), true};
}

}  // namespace kavrelo
