// Start-up outside the usual path: a store that cannot be opened, the window icon from the
// working directory, and the GeoIP database that decides the map tab.

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QTabWidget>
#include <QtTest>

#include <memory>

#include "app/application_gui.h"
#include "app/geoip_reader.h"
#include "app/startup_failure.h"
#include "eventlog/database_manager.h"
#include "tests/app/app_test_support.h"
#include "tests/store/damaged_file.h"

using namespace kavrelo;

// Prepares files on disk, starts the application against them and checks what start-up makes of
// them. The store test expects construction of the window to throw and checks the message built
// from the error, while the icon and GeoIP tests expect a working window without the optional
// file. Tests that build a window create a temporary data home first, since the store is opened
// during construction. One further test reads the icon file directly, without a window.
class StartupTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void unusable_store_fails_with_its_path_data();
  void unusable_store_fails_with_its_path();
  void icon_from_the_working_directory();
  void committed_icon_holds_every_size();
  void geoip_reader_opens_only_a_database_data();
  void geoip_reader_opens_only_a_database();
};

void StartupTest::unusable_store_fails_with_its_path_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("data home is a file") << "file";
  QTest::newRow("store file is no database") << "garbage";
  QTest::newRow("logs table damaged") << "damaged";
}

// Each kind prepares a different failure and leaves in named the path that the message has to
// contain: the false data home itself for "file", the database file for the other two.
void StartupTest::unusable_store_fails_with_its_path() {
  QFETCH(QString, kind);
  test::TempDataHome home;
  QString named;  // what the message must name
  if (kind == "file") {
    named = home.path() + "/not-a-folder";
    QFile file(named);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // The data home is now a regular file, so no folder can be created beneath it.
    home.point_at(named);
  } else if (kind == "garbage") {
    QVERIFY(QDir(home.path()).mkpath("Kavrelo"));
    named = home.path() + "/Kavrelo/security_log.db";
    QFile file(named);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'k'));
    file.close();
  } else {
    // The file opens, but the history cannot be read: that failure names the file too.
    {
      // The inner scope destroys the store before its file is damaged, so the damage is done to a
      // file this manager no longer holds. The ten rows give the history something to read.
      DatabaseManager store;
      named = QString::fromStdString(store.db_path());
      for (int i = 0; i < 10; ++i) store.add_log("2024-01-02 03:04:05", "tcp", "fila");
    }
    test::damage_root_page(named.toStdString(), "logs");
  }
  QString message;
  try {
    ApplicationGUI gui;
    // QFAIL returns from the test, so the checks after the try block run only when a StoreError
    // was caught.
    QFAIL("start-up completed with an unusable store");
  } catch (const StoreError& error) {
    message = startup_failure_message(error);
  }
  QVERIFY2(message.contains(named), qPrintable(message));
  QVERIFY(!startup_failure_title().isEmpty());
}

void StartupTest::icon_from_the_working_directory() {
  test::TempDataHome home;
  QTemporaryDir cwd;
  const QString previous = QDir::currentPath();
  QVERIFY(QFile::copy(QStringLiteral(KAVRELO_ASSETS_DIR "/app_icon.ico"), cwd.filePath("app_icon.ico")));
  // The working directory belongs to the whole process. It is put back right after the window is
  // built and before the checks, because a failing QVERIFY returns at once and would leave later
  // tests in a temporary folder.
  QVERIFY(QDir::setCurrent(cwd.path()));
  std::unique_ptr<ApplicationGUI> gui;
  {
    gui = std::make_unique<ApplicationGUI>();
  }
  QDir::setCurrent(previous);
  QVERIFY(!gui->windowIcon().isNull());
  QVERIFY(gui->windowIcon().availableSizes().contains(QSize(32, 32)));
  // The first window goes before the second is built on the same data home.
  gui.reset();

  // An unreadable file of that name is ignored like a missing one.
  QTemporaryDir broken;
  QFile junk(broken.filePath("app_icon.ico"));
  QVERIFY(junk.open(QIODevice::WriteOnly));
  junk.write("not an icon");
  junk.close();
  QVERIFY(QDir::setCurrent(broken.path()));
  gui = std::make_unique<ApplicationGUI>();
  QDir::setCurrent(previous);
  QVERIFY(gui->windowIcon().isNull());
}

void StartupTest::committed_icon_holds_every_size() {
  QImageReader reader(QStringLiteral(KAVRELO_ASSETS_DIR "/app_icon.ico"));
  QList<int> sizes;
  // Sizes are collected in file order and compared as a list, so a missing, repeated or reordered
  // image fails the test. Width alone can stand for the size because each image is first checked
  // to be square.
  for (int i = 0; i < reader.imageCount(); ++i) {
    QVERIFY(reader.jumpToImage(i));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.width(), image.height());
    QVERIFY(image.hasAlphaChannel());
    // Transparent corners, an opaque middle.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    // For the 16-pixel image this is the pixel at (8, 8).
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 255);
    sizes << image.width();
  }
  QCOMPARE(sizes, QList<int>({16, 24, 32, 48, 64, 128, 256}));
}

void StartupTest::geoip_reader_opens_only_a_database_data() {
  QTest::addColumn<QByteArray>("content");
  // Two rows have empty content, and this flag tells them apart: false leaves no file at all, true
  // creates one of zero bytes.
  QTest::addColumn<bool>("create");
  QTest::newRow("missing file") << QByteArray() << false;
  QTest::newRow("empty file") << QByteArray() << true;
  QTest::newRow("not a database") << QByteArray(2048, 'g') << true;
}

void StartupTest::geoip_reader_opens_only_a_database() {
  QFETCH(QByteArray, content);
  QFETCH(bool, create);
  QTemporaryDir dir;
  const QString path = dir.filePath("GeoLite2-City.mmdb");
  // The file closes at the end of this block, which flushes its bytes before the reader opens the
  // path.
  if (create) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  QVERIFY(GeoIpReader::open(path.toStdString()) == nullptr);
  // And the window's own look-up beside the test executable finds none: four tabs.
  test::TempDataHome home;
  ApplicationGUI gui;
  QVERIFY(!gui.map_present());
  QCOMPARE(gui.notebook->count(), 4);
}

KAVRELO_APP_TEST_MAIN(StartupTest)
#include "startup_test.moc"
