#include "app/geoip_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <maxminddb.h>

namespace kavrelo {

namespace {

// A strict dotted quad: four groups of 1 to 3 digits, each at most 255, no leading zero.
// Read from a zero-padded copy, each group's length worked out from its three bytes rather than
// digit by digit: the lengths vary from address to address, and a loop per digit mispredicts.
bool parse_dotted_quad(std::string_view text, unsigned char (&out)[4]) {
  constexpr std::size_t kLongest = 15;  // 255.255.255.255
  if (text.size() < 7 || text.size() > kLongest) return false;
  unsigned char bytes[kLongest + 4] = {};  // the padding is neither a digit nor a dot
  std::memcpy(bytes, text.data(), text.size());
  const auto digit = [](unsigned char c) { return unsigned(c - '0') < 10u; };
  std::size_t pos = 0;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (bytes[pos] != '.') return false;
      ++pos;
    }
    const unsigned c0 = bytes[pos] - unsigned('0'), c1 = bytes[pos + 1] - unsigned('0'),
                   c2 = bytes[pos + 2] - unsigned('0');
    const bool d0 = digit(bytes[pos]), d1 = d0 && digit(bytes[pos + 1]),
               d2 = d1 && digit(bytes[pos + 2]);
    const std::size_t digits = std::size_t(d0) + d1 + d2;
    const unsigned value = d2 ? c0 * 100 + c1 * 10 + c2 : d1 ? c0 * 10 + c1 : c0;
    if (digits == 0 || value > 255 || (digits > 1 && c0 == 0)) return false;
    out[std::size_t(group)] = static_cast<unsigned char>(value);
    pos += digits;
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

// The location of a look-up's record, in either layout. The layout that answered last is
// tried first: one database holds one layout.
GeoResult located(MMDB_lookup_result_s& found, int mmdb_error, bool& flat_first) {
  if (mmdb_error != MMDB_SUCCESS || !found.found_entry) return {GeoLookup::NotFound, {}};
  const auto read = [&found](bool flat) {
    GeoLocation location;
    location.latitude = coordinate(&found.entry, flat ? kFlatLatitude : kNestedLatitude);
    if (location.latitude != 0.0) {
      location.longitude = coordinate(&found.entry, flat ? kFlatLongitude : kNestedLongitude);
    }
    return location;
  };
  GeoLocation location = read(flat_first);
  if (location.latitude == 0.0 && location.longitude == 0.0) {
    const GeoLocation other = read(!flat_first);
    if (other.latitude != 0.0 && other.longitude != 0.0) {
      flat_first = !flat_first;
      location = other;
    }
  }
  if (location.latitude == 0.0 || location.longitude == 0.0) return {GeoLookup::NoLocation, {}};
  return {GeoLookup::Found, location};
}

constexpr double kCacheUnits = 1e7;  // per degree

void prefetch_line(const void* at) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(at);
#else
  (void)at;  // only a hint
#endif
}

}  // namespace

GeoIpReader::CachedAnswer GeoIpReader::cached_form(std::uint32_t address, const GeoResult& result) {
  CachedAnswer answer;
  answer.address = address;
  answer.status = std::uint8_t(1 + int(result.status));
  if (result.status == GeoLookup::Found) {
    const GeoLocation& at = result.location;
    answer.latitude = std::int32_t(std::lround(at.latitude * kCacheUnits));
    answer.longitude = std::int32_t(std::lround(at.longitude * kCacheUnits));
    // Rounded to 0 would read as missing; the record said otherwise.
    if (answer.latitude == 0) answer.latitude = at.latitude < 0 ? -1 : 1;
    if (answer.longitude == 0) answer.longitude = at.longitude < 0 ? -1 : 1;
  }
  return answer;
}

GeoResult GeoIpReader::answer_of(const CachedAnswer& answer) {
  GeoResult result;
  result.status = GeoLookup(answer.status - 1);
  if (result.status == GeoLookup::Found) {
    result.location = {answer.latitude / kCacheUnits, answer.longitude / kCacheUnits};
  }
  return result;
}

void GeoIpReader::Closer::operator()(MMDB_s* db) const noexcept {
  MMDB_close(db);
  delete db;
}

GeoIpReader::GeoIpReader(std::unique_ptr<MMDB_s, Closer> db)
    : db_(std::move(db)), cache_(new CacheSet[std::size_t{1} << kCacheSetBits]) {}
GeoIpReader::~GeoIpReader() = default;

std::unique_ptr<GeoIpReader> GeoIpReader::open(const std::string& path) {
  auto* raw = new MMDB_s{};
  if (MMDB_open(path.c_str(), MMDB_MODE_MMAP, raw) != MMDB_SUCCESS) {
    delete raw;  // MMDB_open frees what it allocated before failing
    return nullptr;
  }
  return std::unique_ptr<GeoIpReader>(new GeoIpReader(std::unique_ptr<MMDB_s, Closer>(raw)));
}

std::optional<std::uint32_t> GeoIpReader::parse_ipv4(std::string_view text) noexcept {
  unsigned char bytes[4];
  if (!parse_dotted_quad(text, bytes)) return std::nullopt;
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
         std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void GeoIpReader::prefetch_ipv4(std::uint32_t address) const noexcept {
  prefetch_line(&set_of(address));
}

bool GeoIpReader::cached(std::uint32_t address) const noexcept {
  const CachedAnswer* ways = set_of(address).ways;
  for (std::size_t way = 0; way < kCacheWays; ++way) {
    if (ways[way].status != 0 && ways[way].address == address) return true;
  }
  return false;
}

const GeoIpReader::CachedAnswer* GeoIpReader::keep(std::uint32_t address,
                                                   const GeoResult& result) const {
  // A record beyond the world (a damaged database) would not fit the units: not kept.
  if (result.status == GeoLookup::Found && !(std::abs(result.location.latitude) <= 180.0 &&
                                             std::abs(result.location.longitude) <= 180.0)) {
    return nullptr;
  }
  CachedAnswer* ways = set_of(address).ways;
  for (std::size_t way = kCacheWays - 1; way > 0; --way) ways[way] = ways[way - 1];
  ways[0] = cached_form(address, result);
  return &ways[0];
}

GeoResult GeoIpReader::lookup_ipv4(std::uint32_t address) const {
  ++lookups_;
  CachedAnswer* ways = set_of(address).ways;
  std::size_t way = 0;
  while (way < kCacheWays && !(ways[way].status != 0 && ways[way].address == address)) ++way;
  if (way == kCacheWays) {
    const GeoResult found = walk_ipv4(address);
    const CachedAnswer* kept = keep(address, found);
    return kept != nullptr ? answer_of(*kept) : found;
  }
  // Move to the front; the others keep their order.
  const CachedAnswer answer = ways[way];
  for (; way > 0; --way) ways[way] = ways[way - 1];
  ways[0] = answer;
  return answer_of(answer);
}

void GeoIpReader::prepare_ipv4(std::span<const std::uint32_t> addresses) const {
  std::vector<std::uint32_t> missing;
  constexpr std::size_t kAhead = 8;  // sets asked for before they are probed
  for (std::size_t i = 0; i < kAhead && i < addresses.size(); ++i) prefetch_ipv4(addresses[i]);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i + kAhead < addresses.size()) prefetch_ipv4(addresses[i + kAhead]);
    if (!cached(addresses[i])) missing.push_back(addresses[i]);
  }
  if (missing.empty()) return;
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  std::vector<GeoResult> results(missing.size());
  if (!walk_ipv4_together(missing, results.data())) return;  // each is walked when asked
  for (std::size_t i = 0; i < missing.size(); ++i) keep(missing[i], results[i]);
}

GeoResult GeoIpReader::lookup(std::string_view address) const {
  if (address.find(':') == std::string_view::npos) {
    // Dotted quads are parsed here: faster than the resolver, and strict.
    if (const auto parsed = parse_ipv4(address)) return lookup_ipv4(*parsed);
    ++lookups_;
    return {GeoLookup::InvalidAddress, {}};
  }
  ++lookups_;
  // IPv6 text: libmaxminddb parses it (numeric only, no name resolution).
  const std::string text(address);
  int gai_error = 0;
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s found = MMDB_lookup_string(db_.get(), text.c_str(), &gai_error, &mmdb_error);
  if (gai_error != 0) return {GeoLookup::InvalidAddress, {}};
  return located(found, mmdb_error, flat_first_);
}

GeoResult GeoIpReader::walk_ipv4(std::uint32_t address) const {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  const unsigned char bytes[4] = {static_cast<unsigned char>(address >> 24),
                                  static_cast<unsigned char>(address >> 16),
                                  static_cast<unsigned char>(address >> 8),
                                  static_cast<unsigned char>(address)};
  std::memcpy(&socket_address.sin_addr, bytes, 4);  // network order
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s found = MMDB_lookup_sockaddr(
      db_.get(), reinterpret_cast<const sockaddr*>(&socket_address), &mmdb_error);
  return located(found, mmdb_error, flat_first_);
}

namespace {

// One record of a node of the search tree: the left one for bit 0, the right one for bit 1.
std::uint32_t read_record(const MMDB_s& db, std::uint32_t node, unsigned bit) {
  const std::uint8_t* p = db.file_content + std::size_t(node) * db.full_record_byte_size;
  switch (db.metadata.record_size) {
    case 24:
      p += bit * 3;
      return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    case 28:
      if (bit == 0) {
        return (std::uint32_t(p[3]) & 0xF0u) << 20 | std::uint32_t(p[0]) << 16 |
               std::uint32_t(p[1]) << 8 | p[2];
      }
      return (std::uint32_t(p[3]) & 0x0Fu) << 24 | std::uint32_t(p[4]) << 16 |
             std::uint32_t(p[5]) << 8 | p[6];
    default:  // 32
      p += bit * 4;
      return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
             p[3];
  }
}

constexpr std::uint32_t kDataSectionSeparator = 16;  // bytes between the tree and the data

}  // namespace

bool GeoIpReader::walk_ipv4_together(std::span<const std::uint32_t> addresses,
                                     GeoResult* results) const {
  const MMDB_s& db = *db_;
  const std::uint16_t record_size = db.metadata.record_size;
  if (record_size != 24 && record_size != 28 && record_size != 32) return false;
  const std::uint32_t node_count = db.metadata.node_count;
  // IPv4 addresses sit under 96 zero bits of an IPv6 tree.
  std::uint32_t start = 0;
  if (db.metadata.ip_version == 6) {
    for (int i = 0; i < 96 && start < node_count; ++i) start = read_record(db, start, 0);
  }
  constexpr std::size_t kLanes = 8;
  for (std::size_t first = 0; first < addresses.size(); first += kLanes) {
    const std::size_t lanes = std::min(kLanes, addresses.size() - first);
    std::uint32_t node[kLanes];
    for (std::size_t j = 0; j < lanes; ++j) node[j] = start;
    // One step of every walk in turn: the steps of different walks do not wait on each other.
    for (int bit = 31; bit >= 0; --bit) {
      bool walking = false;
      for (std::size_t j = 0; j < lanes; ++j) {
        if (node[j] >= node_count) continue;
        node[j] = read_record(db, node[j], (addresses[first + j] >> bit) & 1u);
        walking = true;
      }
      if (!walking) break;
    }
    std::uint32_t offset[kLanes];
    bool found[kLanes];
    for (std::size_t j = 0; j < lanes; ++j) {
      // Past the tree's last node: an offset into the data section; the node count itself
      // means no record; anything else is a damaged tree (not found, as libmaxminddb says).
      found[j] = node[j] > node_count && node[j] - node_count >= kDataSectionSeparator &&
                 node[j] - node_count - kDataSectionSeparator < db.data_section_size;
      offset[j] = found[j] ? node[j] - node_count - kDataSectionSeparator : 0;
      if (found[j]) prefetch_line(db.data_section + offset[j]);
    }
    for (std::size_t j = 0; j < lanes; ++j) {
      if (!found[j]) {
        results[first + j] = {GeoLookup::NotFound, {}};
        continue;
      }
      MMDB_lookup_result_s record{};
      record.found_entry = true;
      record.entry.mmdb = db_.get();
      record.entry.offset = offset[j];
      results[first + j] = located(record, MMDB_SUCCESS, flat_first_);
    }
  }
  return true;
}

GeoIpDatabase default_geoip_database() {
  const QDir folder(QCoreApplication::applicationDirPath());
  const QString geolite = folder.filePath(QString::fromLatin1(kGeoLiteFileName));
  if (QFileInfo::exists(geolite)) return {geolite.toStdString(), false};
  return {folder.filePath(QString::fromLatin1(kDbIpFileName)).toStdString(), true};
}

}  // namespace kavrelo
