#pragma once

#include <memory>
#include <string>

struct MMDB_s;

namespace kavrelo {

// An open MaxMind city database, closed once when the reader goes.
// Threading: look-ups are not synchronised; the application uses it from the GUI thread only.
class GeoIpReader {
 public:
  // The reader of the database file at path, or nullptr when it is missing or no database.
  static std::unique_ptr<GeoIpReader> open(const std::string& path);
  ~GeoIpReader();
  GeoIpReader(const GeoIpReader&) = delete;
  GeoIpReader& operator=(const GeoIpReader&) = delete;

  MMDB_s* handle() const noexcept { return db_.get(); }

 private:
  struct Closer {
    void operator()(MMDB_s* db) const noexcept;
  };
  explicit GeoIpReader(std::unique_ptr<MMDB_s, Closer> db);
  std::unique_ptr<MMDB_s, Closer> db_;
};

// "GeoLite2-City.mmdb" in the folder of the running executable.
std::string default_geoip_path();

}  // namespace kavrelo
