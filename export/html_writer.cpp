#include "export/html_writer.h"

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

void HtmlWriter::append_escaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && *p != '&' && *p != '<' && *p != '>') ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      default: out += "&gt;"; break;
    }
    ++p;
  }
}

HtmlWriter::HtmlWriter(const QString& path, const HtmlColors& colors) : target_(path) {
  buffer_.reserve(kFlushBytes + 4096);
  buffer_ = head(colors);
}

void HtmlWriter::add(const ExportEntry& entry) {
  buffer_ += "<tr><td>";
  append_escaped(buffer_, entry.timestamp);
  buffer_ += "</td><td>";
  append_escaped(buffer_, entry.level);
  buffer_ += "</td><td>";
  append_escaped(buffer_, entry.message);
  buffer_ += "</td></tr>\n";
  flush_if_full();
}

void HtmlWriter::flush_if_full() {
  if (buffer_.size() < kFlushBytes) return;
  target_.write(buffer_);
  buffer_.clear();
}

bool HtmlWriter::finish(CancelState& state) {
  buffer_ += tail();
  target_.write(buffer_);
  buffer_.clear();
  if (!state.begin_commit()) return false;
  target_.commit();
  return true;
}

}  // namespace kavrelo
