/*
 * Settles the race between a cancel and a commit with one atomic phase, and picks the writer class
 * for a format.
 */
#include "export/export_writer.h"

#include "export/html_writer.h"
#include "export/pdf_writer.h"
#include "export/xlsx_writer.h"

namespace kavrelo {

bool CancelState::cancel() noexcept {
  int expected = kRunning;
  // A failed exchange loads the current phase into expected: a repeated cancel thus still returns
  // true, and only a commit already begun gives false.
  return phase_.compare_exchange_strong(expected, kCancelled) || expected == kCancelled;
}

bool CancelState::begin_commit() noexcept {
  int expected = kRunning;
  return phase_.compare_exchange_strong(expected, kCommitting);
}

std::unique_ptr<ExportWriter> make_export_writer(ExportFormat format, const QString& path,
                                                 const HtmlColors& colors) {
  switch (format) {
    case ExportFormat::Html: return std::make_unique<HtmlWriter>(path, colors);
    case ExportFormat::Xlsx: return std::make_unique<XlsxWriter>(path);
    case ExportFormat::Pdf: break;
  }
  return std::make_unique<PdfWriter>(path);
}

}  // namespace kavrelo
