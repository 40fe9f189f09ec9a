#include "eventlog/database_manager.h"

// Apart from the store itself: the data folder throws it too, also in a build without SQLite.
namespace kavrelo {

StoreError::StoreError(const std::string& what, int sqlite_code)
    : std::runtime_error(what), sqlite_code_(sqlite_code) {}

}  // namespace kavrelo
