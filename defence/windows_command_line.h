#pragma once

#include <string>
#include <vector>

namespace kavrelo {

// Joins argv into one Windows command line that the C runtime (and CommandLineToArgvW)
// splits back into exactly these items: items with a space, tab, newline or quote, and empty
// items, are quoted; backslashes are doubled only where they precede a quote. Works on UTF-8
// text (every special character is ASCII). Pure text work, so it is built on every platform.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace kavrelo
