// Shows the real window's threat map in each theme against a loopback tile server that serves
// tiles made here, with alert lines of public addresses located by the DB-IP database, and
// saves the screen (run by hand under a display, not a test):
//   map_screenshots OUT_DIR   (writes map_<theme>.png)
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "app/application_gui.h"
#include "app/geoip_reader.h"
#include "app/option_menu.h"
#include "tests/app/app_test_support.h"
#include "tests/map/map_test_support.h"
#include "views/map/slippy_map.h"

using namespace kavrelo;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);
  const QString database = QDir(QCoreApplication::applicationDirPath()).filePath(kDbIpFileName);
  if (!QFile::exists(database) && !QFile::link(QStringLiteral(KAVRELO_DBIP_DB), database)) {
    std::fprintf(stderr, "no DB-IP database at %s\n", KAVRELO_DBIP_DB);
    return 1;
  }
  QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
  test::TempDataHome home;
  test::TileServerStub tiles;
  qputenv("KAVRELO_DARK_TILES", (tiles.base_url() + "/dark_all/{z}/{x}/{y}.png").toUtf8());
  qputenv("KAVRELO_STREET_TILES",
          (tiles.base_url() + "/vt/lyrs=m&hl=en&x={x}&y={y}&z={z}&s=Ga").toUtf8());

  ApplicationGUI gui;
  gui.move(0, 0);
  gui.show();
  if (!QTest::qWaitForWindowExposed(&gui) || gui.map_widget == nullptr) {
    std::fprintf(stderr, "no map tab\n");
    return 1;
  }
  const char* alerts[] = {
      "ALERTA: Anomalía de volumen 8.8.8.8 -> 77.88.8.8 (1500 pkts)",
      "ALERTA: Escaneo de puertos detectado desde 114.114.114.114 hacia 8.8.8.8",
      "DEFENSA ACTIVA: IP 114.114.114.114 bloqueada en el firewall",
      "ALERTA: Puerto no estándar 4444 200.160.0.8 -> 9.9.9.9",
      "ALERTA: Anomalía de volumen 1.1.1.1 -> 200.160.0.8 (1200 pkts)",
      "ALERTA: Escaneo de puertos detectado desde 196.49.0.1 hacia 77.88.8.8",
  };
  for (const char* line : alerts) gui.log_alert(line);
  test::drain_events(gui);
  gui.notebook->setCurrentWidget(gui.map_tab);

  for (const char* theme : {"Equipo Azul", "Hacker", "Apple"}) {
    const QString name = QString::fromUtf8(theme);
    gui.theme_combo->setCurrentIndex(gui.theme_combo->findText(name));
    Q_EMIT gui.theme_combo->textActivated(name);
    // As the operator would: zoomed out to see every marker.
    gui.map_widget->set_zoom(2);
    gui.map_widget->set_position(22.0, 20.0);
    QTest::qWait(2500);
    const QPixmap shot = gui.screen()->grabWindow(0, 0, 0, 1200, 850);
    const QString file = QDir(out).filePath(
        QStringLiteral("map_%1.png").arg(name.toLower().replace(' ', '_')));
    if (!shot.save(file)) return 1;
    std::printf("%s\n", qPrintable(file));
  }
  return 0;
}
