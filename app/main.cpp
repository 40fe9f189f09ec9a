// The entry point: builds the one main window and runs the event loop. No arguments are read.

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/application_gui.h"
#include "app/graphical_session.h"
#include "app/startup_failure.h"
#include "eventlog/database_manager.h"

namespace {

// While the toolkit starts, its fatal error (a display that is named but cannot be opened)
// becomes our one line and exit status 1 instead of an abort.
void fatal_start_handler(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type != QtFatalMsg) return;
  std::fprintf(stderr, "%s\n", kavrelo::unreachable_graphical_session().c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto missing = kavrelo::missing_graphical_session()) {
    std::fprintf(stderr, "%s\n", missing->c_str());
    return 1;
  }
  const QtMessageHandler previous = qInstallMessageHandler(fatal_start_handler);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  QApplication::setApplicationName(QStringLiteral("Kavrelo"));
  std::unique_ptr<kavrelo::ApplicationGUI> window;
  try {
    window = std::make_unique<kavrelo::ApplicationGUI>();
  } catch (const kavrelo::StoreError& error) {
    QMessageBox::critical(nullptr, kavrelo::startup_failure_title(),
                          kavrelo::startup_failure_message(error));
    return 1;
  }
  window->show();
  return QApplication::exec();
}
