#pragma once

#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "export/export_format.h"

namespace kavrelo {

// One exported entry: the three columns, in their order. The texts are NUL-terminated where
// they come from an EntryChunk (timestamp.data()[timestamp.size()] == '\0', and so on).
struct ExportEntry {
  std::string_view timestamp;
  std::string_view level;
  std::string_view message;
};

// Why an export could not be written, in words for the operator.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The two theme colours the HTML page takes: BG and ACCENT, "#" and six hex digits.
struct HtmlColors {
  std::string background;
  std::string accent;
};

// Writes one export file. Nothing appears at the path until finish() succeeds: a writer
// destroyed before that (a cancelled or failed export) leaves an existing file untouched and
// no new one. add() and finish() throw ExportError.
//
// Threading: a writer is used by one thread at a time, any thread (the export runs it off the
// GUI thread); it touches no widget.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  virtual void add(const ExportEntry& entry) = 0;
  virtual void finish() = 0;
};

// Opens the writer of a format for `path`; throws ExportError when the file cannot be started.
std::unique_ptr<ExportWriter> make_export_writer(ExportFormat format, const QString& path,
                                                 const HtmlColors& colors);

}  // namespace kavrelo
