// The window over a store on a disk that fills up (a small tmpfs in a mount namespace of the
// test's own, as root): it stays up, shows every line, says the disk is full, and writes again
// once space is freed.

#include <QApplication>
#include <QLabel>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/application_gui.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"
#include "tests/store/small_tmpfs.h"
#include "tests/support/root_guard.h"
#include "views/log_view.h"

using namespace kavrelo;

class StoreFullTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void full_disk_keeps_the_window_up_and_says_so();
};

void StoreFullTest::full_disk_keeps_the_window_up_and_says_so() {
  KAVRELO_QT_REQUIRE_ROOT();
  QVERIFY(test::in_private_mount_namespace());
  test::SmallTmpfs disk(std::size_t{4} << 20);
  test::TempDataHome home;
  home.point_at(QString::fromStdString(disk.path().string()));
  {
    std::ofstream ballast(disk.path() / "ballast", std::ios::binary);
    const std::string block(std::size_t{1} << 20, 'b');
    ballast.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  ApplicationGUI gui;
  gui.show();
  QVERIFY(QTest::qWaitForWindowExposed(&gui));
  const QString full = QStringLiteral("💾 Base Datos: DISCO LLENO");
  const std::string padding(200, 'x');
  std::size_t logged = 0;
  while (gui.db_status_label->text() != full && logged < 400000) {
    for (int i = 0; i < 500; ++i) {
      gui.log_alert("linea " + std::to_string(logged++) + " " + padding, LogLevel::Tcp);
    }
    QVERIFY(gui.event_log().flush(std::chrono::seconds(30)));
    test::drain_events(gui);
  }
  QCOMPARE(gui.db_status_label->text(), full);
  QCOMPARE(test::hex(gui.db_status_label->palette().color(QPalette::WindowText)),
           QStringLiteral("#ff6b6b"));
  QVERIFY(gui.isVisible());
  test::drain_events(gui);
  // Every line shown, and the one line that says why the store stopped (near the edge of a full
  // disk a small batch may still fit now and then: that is not said again).
  QCOMPARE(gui.event_log().log_data_size(), logged + 1);
  std::size_t reports = 0;
  for (std::size_t i = 0; i < gui.event_log().lines().size(); ++i) {
    if (gui.log_text->line_text(i).contains(QStringLiteral("] ERROR_CRITICO: "))) ++reports;
  }
  QCOMPARE(reports, std::size_t{1});

  std::filesystem::remove(disk.path() / "ballast");
  gui.log_alert("con espacio otra vez", LogLevel::Info);
  QVERIFY(gui.event_log().flush(std::chrono::seconds(30)));
  test::drain_events(gui);
  QCOMPARE(gui.db_status_label->text(), QStringLiteral("💾 Base Datos: ON"));
  QCOMPARE(gui.database().get_logs(1).at(0).message, std::string("con espacio otra vez"));
}

int main(int argc, char** argv) {
  // Before Qt or anything else starts a thread.
  test::enter_private_mount_namespace();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StoreFullTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "store_full_test.moc"
