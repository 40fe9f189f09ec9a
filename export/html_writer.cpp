/*
 * Streams the log as one HTML table through a memory buffer into the save target. The constructor
 * puts the page head in the buffer, add appends escaped rows and flushes when space runs short,
 * and finish writes the rest and the closing tags before it asks to commit. Room is reserved for
 * the worst case before a row is written, so the copying helpers check no bounds themselves.
 */
#include "export/html_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kavrelo {

namespace {
constexpr std::size_t kFlushBytes = 1 << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

std::string HtmlWriter::head(const HtmlColors& colors) {
  std::string out(kByteOrderMark);
  out += "<html><head><title>Registro</title>";
  out += "<style>body{background-color:";
  out += colors.background;
  out += ";color:";
  out += colors.accent;
  out += ";font-family:monospace} table{width:100%;border-collapse:collapse} th,td{border:1px solid ";
  out += colors.accent;
  out += ";padding:8px}</style>";
  out += "</head><body><h1>Registro de Captura</h1>";
  out += "<table>\n<thead><tr><th>timestamp</th><th>level</th><th>message</th></tr></thead>\n<tbody>\n";
  return out;
}

std::string HtmlWriter::tail() { return "</tbody>\n</table></body></html>"; }

namespace {

// The characters written as references.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  special['&'] = special['<'] = special['>'] = true;
  return special;
}();

// The longest a text of n bytes becomes ("&amp;" for each).
constexpr std::size_t escaped_bound(std::size_t n) { return 5 * n; }

char* put(char* out, std::string_view text) {
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Writes text with its references at out, which has room for escaped_bound(text.size()).
char* put_escaped(char* out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // Ordinary bytes are copied a run at a time. For "a<b" the runs are "a" and "b" with "&lt;"
    // between them: 6 bytes, within the bound of 15. The cast to unsigned char in the lookup keeps
    // UTF-8 bytes from 0x80 up from becoming negative indexes.
    const char* run = p;
    while (p < end && !kSpecial[static_cast<unsigned char>(*p)]) ++p;
    out = put(out, std::string_view(run, static_cast<std::size_t>(p - run)));
    if (p == end) break;
    switch (*p) {
      case '&': out = put(out, "&amp;"); break;
      case '<': out = put(out, "&lt;"); break;
      default: out = put(out, "&gt;"); break;
    }
    ++p;
  }
  return out;
}

constexpr std::string_view kRowStart = "<tr><td>";
constexpr std::string_view kCellBreak = "</td><td>";
constexpr std::string_view kRowEnd = "</td></tr>\n";
constexpr std::size_t kRowBytes = kRowStart.size() + 2 * kCellBreak.size() + kRowEnd.size();

}  // namespace

void HtmlWriter::append_escaped(std::string& out, std::string_view text) {
  // Grows the string to the worst case, escapes in place, then cuts it to the length really used.
  // The text must not point into out, since the first resize may move its storage.
  const std::size_t at = out.size();
  out.resize(at + escaped_bound(text.size()));
  out.resize(static_cast<std::size_t>(put_escaped(out.data() + at, text) - out.data()));
}

HtmlWriter::HtmlWriter(const QString& path, const HtmlColors& colors) : target_(path) {
  const std::string start = head(colors);
  // Takes the larger size so that the head fits even if it exceeds the flush size.
  buffer_.resize(std::max(kFlushBytes, start.size()));
  used_ = static_cast<std::size_t>(put(buffer_.data(), start) - buffer_.data());
}

// Each row is written straight into the buffer, which is flushed when the longest the row can
// become would not fit.
void HtmlWriter::add(const ExportEntry& entry) {
  // The fixed markup takes 37 bytes, so an entry with 100 bytes of text reserves 37 + 500 = 537.
  const std::size_t most =
      kRowBytes + escaped_bound(entry.timestamp.size() + entry.level.size() + entry.message.size());
  if (buffer_.size() - used_ < most) {
    flush();
    // Only a row whose worst case exceeds the whole buffer gets here. The flush has already
    // emptied the buffer, so used_ is 0 and the row starts at its beginning.
    if (buffer_.size() < most) buffer_.resize(most);
  }
  char* out = buffer_.data() + used_;
  out = put(out, kRowStart);
  out = put_escaped(out, entry.timestamp);
  out = put(out, kCellBreak);
  out = put_escaped(out, entry.level);
  out = put(out, kCellBreak);
  out = put_escaped(out, entry.message);
  out = put(out, kRowEnd);
  used_ = static_cast<std::size_t>(out - buffer_.data());
}

void HtmlWriter::flush() {
  target_.write(std::string_view(buffer_.data(), used_));
  used_ = 0;
}

bool HtmlWriter::finish(CancelState& state) {
  flush();
  target_.write(tail());
  // Asked for only once the whole page has been handed to the target: a cancel can win up to this
  // point, and afterwards it is refused.
  if (!state.begin_commit()) return false;
  target_.commit();
  return true;
}

}  // namespace kavrelo
