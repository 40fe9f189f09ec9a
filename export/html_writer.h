#pragma once

#include <QString>

#include <string>

#include "export/export_writer.h"
#include "export/save_target.h"

namespace kavrelo {

// The HTML page of the log: head with the theme's two colours, the heading "Registro de
// Captura" and one table of the entries, every cell's "&", "<", ">" written as character
// references. The file begins with a UTF-8 byte-order mark: the page names no character set,
// and without the mark a browser may guess another one and garble "á" or "ñ".
//
// Threading: see ExportWriter.
class HtmlWriter : public ExportWriter {
 public:
  HtmlWriter(const QString& path, const HtmlColors& colors);
  void add(const ExportEntry& entry) override;
  bool finish(CancelState& state) override;

  // The pieces before and after the rows, as written (for the tests and the benchmark).
  static std::string head(const HtmlColors& colors);
  static std::string tail();
  // Appends text with "&", "<" and ">" as character references.
  static void append_escaped(std::string& out, std::string_view text);

 private:
  void flush();

  SaveTarget target_;
  std::string buffer_;    // its first used_ bytes are waiting to be written
  std::size_t used_ = 0;
};

}  // namespace kavrelo
