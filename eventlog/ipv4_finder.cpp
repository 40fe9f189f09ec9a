#include "eventlog/ipv4_finder.h"

#include <cstdint>

namespace kavrelo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters and digits outside ASCII, by the blocks that hold them; enough to tell a word
// character from a symbol, a space or punctuation in the texts this system logs.
bool is_wide_word(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x00AA, 0x00AA}, {0x00B2, 0x00B3}, {0x00B5, 0x00B5}, {0x00B9, 0x00BA},
      {0x00BC, 0x00BE}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02C1},
      {0x02C6, 0x02D1}, {0x02E0, 0x02E4}, {0x0370, 0x0374}, {0x0376, 0x037D},
      {0x037F, 0x0386}, {0x0388, 0x03FF}, {0x0400, 0x0481}, {0x048A, 0x052F},
      {0x0531, 0x0556}, {0x0561, 0x0587}, {0x05D0, 0x05EA}, {0x0620, 0x064A},
      {0x0660, 0x0669}, {0x06F0, 0x06F9}, {0x0900, 0x0DFF}, {0x0E01, 0x0E30},
      {0x10A0, 0x10FF}, {0x1100, 0x11FF}, {0x1E00, 0x1FBC}, {0x2070, 0x2079},
      {0x207F, 0x2089}, {0x2090, 0x209C}, {0x2150, 0x2189}, {0x2460, 0x249B},
      {0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
      {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFF10, 0xFF19}, {0xFF21, 0xFF3A},
      {0xFF41, 0xFF5A}, {0x20000, 0x3134F},
  };
  for (const Range& r : kRanges) {
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of a UTF-8 sequence starting at `pos`, or nothing valid (0xFFFFFFFF).
char32_t decode_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) return lead;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0xFFFFFFFF;
  }
  if (pos + length > text.size()) return 0xFFFFFFFF;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(c)) return 0xFFFFFFFF;
    cp = (cp << 6) | (c & 0x3F);
  }
  return cp;
}

bool is_word_cp(char32_t cp) {
  if (cp < 0x80) {
    const auto c = static_cast<char>(cp);
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  return cp != 0xFFFFFFFF && is_wide_word(cp);
}

// Whether the character that ends just before `pos` is a word character.
bool word_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  const auto last = static_cast<unsigned char>(text[pos - 1]);
  if (last < 0x80) return is_word_cp(last);
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const char32_t cp = decode_at(text, start);
  return is_word_cp(cp);
}

// Whether the character that starts at `pos` is a word character.
bool word_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  return is_word_cp(decode_at(text, pos));
}

// Length of the run of digits starting at pos.
std::size_t digit_run(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - pos;
}

// The length of an address starting at pos (a word boundary before it), or 0. A group shorter
// than its digit run is always followed by a digit, which is neither the dot that must follow
// the first three groups nor a boundary after the fourth; so trying shorter groups, as a
// backtracking matcher would, never succeeds, and each group is its whole digit run.
std::size_t match_at(std::string_view text, std::size_t pos) {
  std::size_t at = pos;
  for (int group = 0; group < 4; ++group) {
    const std::size_t run = digit_run(text, at);
    if (run < 1 || run > 3) return 0;
    at += run;
    if (group < 3) {
      if (at >= text.size() || text[at] != '.') return 0;
      ++at;
    }
  }
  // The last digit is a word character: the next one must not be.
  return word_at(text, at) ? 0 : at - pos;
}

// The next address at or after pos, or an empty view at the end of the text.
std::string_view next_address(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    if (!is_digit(text[pos]) || word_before(text, pos)) {
      ++pos;
      continue;
    }
    if (const std::size_t length = match_at(text, pos); length != 0) {
      const std::string_view found = text.substr(pos, length);
      pos += length;
      return found;
    }
    ++pos;
  }
  return {};
}

}  // namespace

std::vector<std::string_view> find_ipv4_addresses(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t pos = 0;
  for (std::string_view address = next_address(text, pos); !address.empty();
       address = next_address(text, pos)) {
    found.push_back(address);
  }
  return found;
}

std::size_t find_first_ipv4_addresses(std::string_view text, std::span<std::string_view> out) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (count < out.size()) {
    const std::string_view address = next_address(text, pos);
    if (address.empty()) break;
    out[count++] = address;
  }
  return count;
}

}  // namespace kavrelo
