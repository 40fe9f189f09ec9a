#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrelo {

// The most characters one worksheet cell holds.
inline constexpr std::size_t kXlsxMaxCellChars = 32767;

// A text as a worksheet cell can take it: invalid UTF-8 sequences become U+FFFD (an XML part
// cannot hold them, and one would make the whole workbook unreadable) and a text longer than
// kXlsxMaxCellChars characters is cut there, at a character boundary. Control characters stay:
// the workbook writer stores them in the "_xHHHH_" form that spreadsheets read back.
// Returns `text` itself when it needs no change, else a view of `scratch` (NUL-terminated).
std::string_view cell_text(std::string_view text, std::string& scratch);

}  // namespace kavrelo
