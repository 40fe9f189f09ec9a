/*
 * Wraps the store error's own words between a fixed Spanish heading and advice on what to check.
 */
#include "app/startup_failure.h"

#include "eventlog/database_manager.h"

namespace kavrelo {

QString startup_failure_title() { return QStringLiteral("Kavrelo no puede iniciarse"); }

QString startup_failure_message(const StoreError& error) {
  // what() is decoded as UTF-8; text in another encoding would show garbled.
  return QStringLiteral("No se pudo abrir la base de datos del registro.\n\n") +
         QString::fromStdString(error.what()) +
         QStringLiteral("\n\nCompruebe que esa ruta sea una carpeta en la que pueda escribir, o "
                        "un archivo de base de datos válido, y vuelva a iniciar Kavrelo.");
}

}  // namespace kavrelo
