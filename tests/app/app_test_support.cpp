/*
 * Redirects the data home through environment variables and turns the GUI event loop by hand, so a
 * test can wait for queued log lines without exec().
 */
#include "tests/app/app_test_support.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>

#include "app/application_gui.h"
#include "eventlog/event_log.h"

namespace kavrelo::test {

// qgetenv gives an empty array for an unset variable too, so the flags record which ones the
// destructor must unset.
TempDataHome::TempDataHome()
    : old_appdata_(qgetenv("APPDATA")),
      old_xdg_(qgetenv("XDG_DATA_HOME")),
      had_appdata_(qEnvironmentVariableIsSet("APPDATA")),
      had_xdg_(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
  point_at(dir_.path());
}

TempDataHome::~TempDataHome() {
  if (had_appdata_) qputenv("APPDATA", old_appdata_); else qunsetenv("APPDATA");
  if (had_xdg_) qputenv("XDG_DATA_HOME", old_xdg_); else qunsetenv("XDG_DATA_HOME");
}

void TempDataHome::point_at(const QString& path) {
  qputenv("APPDATA", path.toLocal8Bit());
  qputenv("XDG_DATA_HOME", path.toLocal8Bit());
}

namespace {
void run_loop_while(const std::function<bool()>& busy) {
  QElapsedTimer clock;
  clock.start();
  // At least one pass runs even with nothing queued. After 5000 ms the wait ends without an error,
  // so a caller that needs an empty queue has to check it.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  } while (busy() && clock.elapsed() < 5000);
  QCoreApplication::processEvents();
}
}  // namespace

void drain_events(ApplicationGUI& gui) {
  run_loop_while([&gui] { return gui.event_log().queued() > 0; });
  // Waits for the store thread and runs the map steps of what it wrote.
  gui.event_log().flush(std::chrono::seconds(5));
  // Delivers events posted during the flush.
  QCoreApplication::processEvents();
}

void drain_queue(ApplicationGUI& gui) {
  run_loop_while([&gui] { return gui.event_log().queued() > 0; });
}

QString hex(const QColor& color) { return color.name(QColor::HexRgb).toLower(); }

}  // namespace kavrelo::test
