/*
 * Checks the text in a single left-to-right pass, group by group.
 */
#include "defence/ipv4_text.h"

namespace kavrelo {

bool is_dotted_quad(std::string_view text) {
  int groups = 0;
  std::size_t i = 0;
  while (groups < 4) {
    const std::size_t start = i;
    int value = 0;
    while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    // At most three digits are read, so value cannot pass 999; a fourth digit, as in "1234.1.1.1",
    // fails the dot test.
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    ++groups;
    if (groups < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

}  // namespace kavrelo
