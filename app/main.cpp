// The entry point: builds the one main window and runs the event loop. No arguments are read.

#include <QApplication>
#include <QMessageBox>

#include <memory>

#include "app/application_gui.h"
#include "app/startup_failure.h"
#include "eventlog/database_manager.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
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
