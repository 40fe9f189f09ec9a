#include "export/export_writer.h"

#include "export/html_writer.h"
#include "export/pdf_writer.h"
#include "export/xlsx_writer.h"

namespace kavrelo {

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
