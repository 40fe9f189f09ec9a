#include "app/geoip_reader.h"

#include <QCoreApplication>
#include <QDir>

#include <maxminddb.h>

namespace kavrelo {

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

std::string default_geoip_path() {
  return QDir(QCoreApplication::applicationDirPath())
      .filePath(QStringLiteral("GeoLite2-City.mmdb"))
      .toStdString();
}

}  // namespace kavrelo
