// GeoIP look-ups on databases written by MaxMind's own writer in both record layouts, and on
// the real DB-IP database that the set-up fetches.

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/geoip_reader.h"
#include "tests/app/app_test_support.h"
#include "tests/map/map_test_support.h"
#include "tests/support/root_guard.h"

using namespace kavrelo;

// Looks addresses up in small fixture databases, written once into a temporary folder before the
// first test, and in a real city database when one is present. Qt Test runs a slot once for each
// row that the slot of the same name ending in _data adds, and the declaration below lets those
// rows carry a GeoLookup. One table test checks fixed answers. Two others ask one reader plainly,
// then require a second reader on the same file, asked repeatedly or prepared beforehand, to agree
// with it exactly.
Q_DECLARE_METATYPE(GeoLookup)

class GeoIpReaderTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

 private Q_SLOTS:
  // Qt Test calls this before the other slots, and a failure here keeps them from running. The
  // files are named after the layout, as in geolite.mmdb, and the tests rebuild that path from
  // their row.
  void initTestCase() {
    for (const char* layout : {"geolite", "dbip"}) {
      const QString error = test::write_fixture_database(
          dir_.filePath(QString::fromLatin1(layout) + ".mmdb"), QString::fromLatin1(layout));
      QVERIFY2(error.isEmpty(), qPrintable(error));
    }
  }
  void lookup_data();
  void lookup();
  void cached_answers_are_the_databases_data();
  void cached_answers_are_the_databases();
  void answers_readied_together_are_the_same_data();
  void answers_readied_together_are_the_same();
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
  // The zeros beside a status other than Found are fillers: lookup() returns before it compares
  // coordinates for those rows.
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
      {"trailing dot", "192.0.2.10.", GeoLookup::InvalidAddress, 0, 0},
      {"group of four digits", "1920.0.2.10", GeoLookup::InvalidAddress, 0, 0},
      {"last group of four digits", "198.51.100.2001", GeoLookup::InvalidAddress, 0, 0},
      {"empty group", "192..2.10", GeoLookup::InvalidAddress, 0, 0},
      {"longest address", "255.255.255.255", GeoLookup::NotFound, 0, 0},
      {"shortest address", "0.0.0.0", GeoLookup::NotFound, 0, 0},
      {"one-digit last group", "192.0.2.1", GeoLookup::Found, 35.6895, 139.6917},
      {"empty", "", GeoLookup::InvalidAddress, 0, 0},
      {"broken IPv6", "2001:::zz", GeoLookup::InvalidAddress, 0, 0},
  };
  // Both layouts must give the same answers, so the 21 rows become 42. The layout goes before the
  // colon in the tag because lookup() reads it back from there.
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
  // The tag "dbip: located, western" yields "dbip". No column holds the layout, so a change to the
  // tag's format would break the path below.
  const QString layout = QString::fromLatin1(QTest::currentDataTag()).section(':', 0, 0);
  const auto reader = GeoIpReader::open(dir_.filePath(layout + ".mmdb").toStdString());
  QVERIFY(reader != nullptr);
  const GeoResult result = reader->lookup(address.toStdString());
  QCOMPARE(result.status, status);
  // The reader is new for each row, so exactly one look-up is counted, even when the address is
  // invalid or not held.
  QCOMPARE(reader->lookup_count(), std::uint64_t(1));
  if (status != GeoLookup::Found) return;
  // DB-IP stores 32-bit floats.
  QVERIFY2(std::abs(result.location.latitude - latitude) < 1e-4,
           qPrintable(QString::number(result.location.latitude)));
  // A float near 139.6917 is less than 0.00001 off, well inside this tolerance.
  QVERIFY2(std::abs(result.location.longitude - longitude) < 1e-4,
           qPrintable(QString::number(result.location.longitude)));
}

void GeoIpReaderTest::cached_answers_are_the_databases_data() {
  QTest::addColumn<QString>("layout");
  QTest::newRow("geolite") << QStringLiteral("geolite");
  QTest::newRow("dbip") << QStringLiteral("dbip");
}

// More addresses than the reader keeps answers for, each asked several times in a shuffled
// order: every answer, from the cache or not, is the one a reader asked once gives.
void GeoIpReaderTest::cached_answers_are_the_databases() {
  QFETCH(QString, layout);
  const std::string path = dir_.filePath(layout + ".mmdb").toStdString();
  std::vector<std::string> addresses;
  for (const char* network : {"192.0.2.", "198.51.100.", "203.0.113."}) {
    for (int i = 0; i < 256; ++i) addresses.push_back(network + std::to_string(i));
  }
  // The second and third groups spell out i, so no address repeats below 65536. The last one, i =
  // 39999, is 10.156.63.200. With the 768 fixture addresses that makes 40768.
  for (int i = 0; i < 40000; ++i) {  // not held: answered "not found", and kept as such
    addresses.push_back("10." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255) +
                        "." + std::to_string(1 + i % 200));
  }
  const auto once = GeoIpReader::open(path);
  QVERIFY(once != nullptr);
  std::map<std::string, GeoResult> expected;
  // This reader is asked for each address a single time, so none of its answers can be a repeat
  // served from the cache.
  for (const std::string& address : addresses) expected.emplace(address, once->lookup(address));

  std::vector<std::string> asked;
  for (int round = 0; round < 3; ++round) asked.insert(asked.end(), addresses.begin(), addresses.end());
  // The fixed seed keeps the order the same from run to run, so a failure can be repeated with the
  // same standard library.
  std::shuffle(asked.begin(), asked.end(), std::mt19937(5));
  const auto reader = GeoIpReader::open(path);
  int located = 0;
  for (const std::string& address : asked) {
    const GeoResult got = reader->lookup(address);
    const GeoResult& want = expected.at(address);
    QVERIFY2(got.status == want.status, address.c_str());
    // Exact equality is right here, without a tolerance, because both readers decode the same
    // stored values.
    QVERIFY2(got.location.latitude == want.location.latitude &&
                 got.location.longitude == want.location.longitude,
             address.c_str());
    located += got.status == GeoLookup::Found;
  }
  QCOMPARE(located, 3 * 3 * 128);  // the three located /25 networks, three times
  // Answers served from the cache count as look-ups too: three rounds of 40768 addresses make
  // 122304.
  QCOMPARE(reader->lookup_count(), std::uint64_t(asked.size()));
}

void GeoIpReaderTest::answers_readied_together_are_the_same_data() {
  QTest::addColumn<QString>("database");  // a fixture layout, or "real" for DB-IP's file
  QTest::newRow("geolite (IPv6 tree)") << QStringLiteral("geolite");
  QTest::newRow("dbip (IPv4 tree)") << QStringLiteral("dbip");
  QTest::newRow("the real DB-IP database") << QStringLiteral("real");
}

// The walks of the tree done together give, address for address, what one walk at a time
// through libmaxminddb gives.
void GeoIpReaderTest::answers_readied_together_are_the_same() {
  QFETCH(QString, database);
  std::string path;
  std::vector<std::uint32_t> addresses;
  if (database == "real") {
    path = KAVRELO_DBIP_DB;
    if (!QFileInfo::exists(QString::fromStdString(path))) {
      // A missing file is a failure in CI, so the test cannot go unnoticed there; elsewhere it is
      // only skipped.
      if (test::running_in_ci()) QFAIL("the set-up did not fetch the DB-IP city database");
      QSKIP("no DB-IP city database fetched (scripts/setup fetches it)");
    }
    // The standard fixes this generator's sequence, so seed 3 gives the same 20000 addresses on
    // every platform.
    std::mt19937 random(3);
    for (int i = 0; i < 20000; ++i) addresses.push_back(std::uint32_t(random()));
  } else {
    path = dir_.filePath(database + ".mmdb").toStdString();
    for (const std::uint32_t network : {0xC0000200u, 0xC6336400u, 0xCB007100u}) {
      for (std::uint32_t i = 0; i < 256; ++i) addresses.push_back(network + i);  // both halves
      addresses.push_back(network - 1);   // just below and above each
      addresses.push_back(network + 256);
    }
    for (const std::uint32_t edge : {0u, 0x0A000005u, 0x7F000001u, 0xFFFFFFFFu}) {
      addresses.push_back(edge);
    }
  }
  const auto one_by_one = GeoIpReader::open(path);
  const auto together = GeoIpReader::open(path);
  QVERIFY(one_by_one != nullptr && together != nullptr);
  together->prepare_ipv4(addresses);
  // Preparing answers is not counted as looking them up; only the calls in the loop below are.
  QCOMPARE(together->lookup_count(), std::uint64_t(0));
  int located = 0;
  for (const std::uint32_t address : addresses) {
    const GeoResult want = one_by_one->lookup_ipv4(address);
    const GeoResult got = together->lookup_ipv4(address);
    const QByteArray name = QByteArray::number(address, 16);
    QVERIFY2(got.status == want.status, name.constData());
    QVERIFY2(got.location.latitude == want.location.latitude &&
                 got.location.longitude == want.location.longitude,
             name.constData());
    located += got.status == GeoLookup::Found;
  }
  // Without this, two readers that found nothing at all would agree and pass. The real database's
  // contents vary, so no exact number is expected.
  QVERIFY(located > 0);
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
  // A coordinate of exactly 0 stands for no location in this reader, so a Found answer must have
  // neither at 0. The exact place is left open, as it depends on the database fetched.
  QVERIFY(google.location.latitude != 0.0 && google.location.longitude != 0.0);
  QVERIFY(std::abs(google.location.latitude) <= 90 && std::abs(google.location.longitude) <= 180);
  QCOMPARE(reader->lookup("10.0.0.5").status, GeoLookup::NotFound);
}

// The moc include after this line is needed because the Q_OBJECT class is defined in a source
// file, and it must come after the class it refers to.
KAVRELO_APP_TEST_MAIN(GeoIpReaderTest)
#include "geoip_reader_test.moc"
