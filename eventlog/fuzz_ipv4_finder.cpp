// Any text: the finder gives ordered, non-overlapping dotted quads that lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "eventlog/ipv4_finder.h"

// Checks each returned view's position, then its shape; a broken rule aborts, which libFuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Starting at the text's beginning makes the first order check also the lower bound.
  const char* end_of_last = text.data();
  for (const std::string_view address : kavrelo::find_ipv4_addresses(text)) {
    if (address.data() < end_of_last || address.data() + address.size() > text.data() + size) {
      std::abort();
    }
    end_of_last = address.data() + address.size();
    int dots = 0;
    int digits = 0;
    for (const char c : address) {
      if (c == '.') {
        if (digits < 1 || digits > 3) std::abort();
        ++dots;
        digits = 0;
      } else if (c >= '0' && c <= '9') {
        ++digits;
      } else {
        std::abort();
      }
    }
    if (dots != 3 || digits < 1 || digits > 3) std::abort();
  }
  return 0;
}
