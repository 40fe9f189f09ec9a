#pragma once

#include <string>
#include <string_view>

namespace kavrelo {

// UTF-8 to and from the UTF-16 of the Win32 API; a text that does not convert gives "".
// Threading: pure functions.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace kavrelo
