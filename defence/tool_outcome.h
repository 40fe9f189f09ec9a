#pragma once

#include <string>

namespace kavrelo {

// What one run of an outside tool came to: it ended on its own with an exit status, or it
// did not (not installed, could not start, did not answer in time, was killed by a signal).
struct ToolOutcome {
  bool ran = false;      // the tool started and ended on its own
  int exit_status = -1;  // when ran
  std::string error;     // when not ran: why, as a short text
  bool missing = false;  // when not ran: the program was not found at all
};

}  // namespace kavrelo
