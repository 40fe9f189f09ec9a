#pragma once

#include <string>

#include "analysis/log_level.h"

namespace kavrelo {

// One line logged since start-up: local time "%Y-%m-%d %H:%M:%S", level and message. The
// field names and their order are also the export's columns.
struct LogEntry {
  std::string timestamp;
  LogLevel level = LogLevel::Info;
  std::string message;
};

}  // namespace kavrelo
