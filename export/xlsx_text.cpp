#include "export/xlsx_text.h"

#include <cstdint>

namespace kavrelo {

namespace {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the bytes there are none.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
  else return 0;
  if (static_cast<std::size_t>(end - p) < n) return 0;
  std::uint32_t cp = c & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  // U+FFFE and U+FFFF are not XML characters either.
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

}  // namespace

std::string_view cell_text(std::string_view text, std::string& scratch) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  // Fast path: count characters while the text is valid and short enough.
  const unsigned char* p = begin;
  std::size_t chars = 0;
  while (p < end && chars < kXlsxMaxCellChars) {
    const std::size_t n = *p < 0x80 ? 1 : utf8_sequence(p, end);
    if (n == 0) break;
    p += n;
    ++chars;
  }
  if (p == end) return text;

  scratch.assign(text.data(), static_cast<std::size_t>(p - begin));
  while (p < end && chars < kXlsxMaxCellChars) {
    const std::size_t n = utf8_sequence(p, end);
    if (n == 0) {
      scratch += "\xEF\xBF\xBD";
      ++p;
    } else {
      scratch.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
    ++chars;
  }
  return scratch;
}

}  // namespace kavrelo
