#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace kavrelo {

// The dotted-quad addresses in a text, in the order they stand (an address standing twice is
// given twice): four groups of 1 to 3 digits 0-9 joined by dots, beginning and ending at a word
// boundary, groups tried longest first. Groups are not limited to 255 and may have leading
// zeros. Word characters are letters (also non-ASCII ones in UTF-8), digits and '_'.
// The views point into `text`.
std::vector<std::string_view> find_ipv4_addresses(std::string_view text);
// The first out.size() of those addresses (fewer when the text holds fewer), without
// allocating, and without scanning the text beyond the last one wanted; gives how many.
std::size_t find_first_ipv4_addresses(std::string_view text, std::span<std::string_view> out);

}  // namespace kavrelo
