#pragma once

#include <ctime>
#include <string>

namespace kavrelo {

// The local time of `t` as "%Y-%m-%d %H:%M:%S" (24-hour, zero-padded, no zone). Thread-safe.
// Implemented once per platform.
std::string format_local_time(std::time_t t);

}  // namespace kavrelo
