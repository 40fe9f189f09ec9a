// GeoIP look-ups on databases written by MaxMind's own writer in both record layouts, and on
// the real DB-IP database that the set-up fetches.

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "app/geoip_reader.h"
#include "tests/app/app_test_support.h"
#include "tests/map/map_test_support.h"
#include "tests/support/root_guard.h"

using namespace kavrelo;

Q_DECLARE_METATYPE(GeoLookup)

class GeoIpReaderTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

 private Q_SLOTS:
  void initTestCase() {
    for (const char* layout : {"geolite", "dbip"}) {
      const QString error = test::write_fixture_database(
          dir_.filePath(QString::fromLatin1(layout) + ".mmdb"), QString::fromLatin1(layout));
      QVERIFY2(error.isEmpty(), qPrintable(error));
    }
  }
  void lookup_data();
  void lookup();
  void real_dbip_database_locates_a_public_address();
};

void GeoIpReaderTest::lookup_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<GeoLookup>("status");
  QTest::addColumn<double>("latitude");
  QTest::addColumn<double>("longitude");
  struct Row {
    const char* name;
    const char* address;
    GeoLookup status;
    double latitude, longitude;
  };
  const Row rows[] = {
      {"located", "192.0.2.10", GeoLookup::Found, 35.6895, 139.6917},
      {"located, southern and eastern", "198.51.100.7", GeoLookup::Found, -33.8688, 151.2093},
      {"located, western", "203.0.113.5", GeoLookup::Found, 40.7128, -74.006},
      {"latitude 0", "192.0.2.200", GeoLookup::NoLocation, 0, 0},
      {"longitude 0", "198.51.100.200", GeoLookup::NoLocation, 0, 0},
      {"record without location", "203.0.113.200", GeoLookup::NoLocation, 0, 0},
      {"private address", "10.0.0.5", GeoLookup::NotFound, 0, 0},
      {"IPv6 address not held", "2001:db8::1", GeoLookup::NotFound, 0, 0},
      {"group above 255", "192.0.2.256", GeoLookup::InvalidAddress, 0, 0},
      {"leading zero", "192.0.2.010", GeoLookup::InvalidAddress, 0, 0},
      {"three groups", "192.0.2", GeoLookup::InvalidAddress, 0, 0},
      {"trailing text", "192.0.2.10x", GeoLookup::InvalidAddress, 0, 0},
      {"empty", "", GeoLookup::InvalidAddress, 0, 0},
      {"broken IPv6", "2001:::zz", GeoLookup::InvalidAddress, 0, 0},
  };
  for (const char* layout : {"geolite", "dbip"}) {
    for (const Row& row : rows) {
      QTest::addRow("%s: %s", layout, row.name)
          << QString::fromLatin1(row.address) << row.status << row.latitude << row.longitude;
    }
  }
}

void GeoIpReaderTest::lookup() {
  QFETCH(QString, address);
  QFETCH(GeoLookup, status);
  QFETCH(double, latitude);
  QFETCH(double, longitude);
  const QString layout = QString::fromLatin1(QTest::currentDataTag()).section(':', 0, 0);
  const auto reader = GeoIpReader::open(dir_.filePath(layout + ".mmdb").toStdString());
  QVERIFY(reader != nullptr);
  const GeoResult result = reader->lookup(address.toStdString());
  QCOMPARE(result.status, status);
  QCOMPARE(reader->lookup_count(), std::uint64_t(1));
  if (status != GeoLookup::Found) return;
  // DB-IP stores 32-bit floats.
  QVERIFY2(std::abs(result.location.latitude - latitude) < 1e-4,
           qPrintable(QString::number(result.location.latitude)));
  QVERIFY2(std::abs(result.location.longitude - longitude) < 1e-4,
           qPrintable(QString::number(result.location.longitude)));
}

void GeoIpReaderTest::real_dbip_database_locates_a_public_address() {
  const QString path = QStringLiteral(KAVRELO_DBIP_DB);
  if (!QFileInfo::exists(path)) {
    if (test::running_in_ci()) QFAIL("the set-up did not fetch the DB-IP city database");
    QSKIP("no DB-IP city database fetched (scripts/setup fetches it)");
  }
  const auto reader = GeoIpReader::open(path.toStdString());
  QVERIFY(reader != nullptr);
  const GeoResult google = reader->lookup("8.8.8.8");
  QCOMPARE(google.status, GeoLookup::Found);
  QVERIFY(google.location.latitude != 0.0 && google.location.longitude != 0.0);
  QVERIFY(std::abs(google.location.latitude) <= 90 && std::abs(google.location.longitude) <= 180);
  QCOMPARE(reader->lookup("10.0.0.5").status, GeoLookup::NotFound);
}

KAVRELO_APP_TEST_MAIN(GeoIpReaderTest)
#include "geoip_reader_test.moc"
