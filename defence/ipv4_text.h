#pragma once

#include <string_view>

namespace kavrelo {

// True when text is exactly an IPv4 address in dotted-quad form: four decimal groups of
// 0-255 joined by dots, with no sign, space, or leading zero (which some tools read as
// octal). Firewall tools get only such texts, so no other syntax can reach their command.
bool is_dotted_quad(std::string_view text);

}  // namespace kavrelo
