#pragma once

#include <QString>

namespace kavrelo {

class StoreError;

// The title and text of the one message shown when the log store cannot be set up at
// start-up; the text names the file or folder and the cause, as the error reports them.
QString startup_failure_title();
QString startup_failure_message(const StoreError& error);

}  // namespace kavrelo
