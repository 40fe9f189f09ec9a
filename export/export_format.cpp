/*
 * Maps an export format to the suffix and filter its save dialog offers, from constants built on
 * the first call and kept until the process ends, so callers may hold on to the reference.
 */
#include "export/export_format.h"

namespace kavrelo {

const ExportDialogSpec& dialog_spec(ExportFormat format) {
  static const ExportDialogSpec html{QStringLiteral("html"), QStringLiteral("HTML files"),
                                     QStringLiteral("*.html")};
  static const ExportDialogSpec xlsx{QStringLiteral("xlsx"), QStringLiteral("Excel files"),
                                     QStringLiteral("*.xlsx")};
  static const ExportDialogSpec pdf{QStringLiteral("pdf"), QStringLiteral("PDF files"),
                                    QStringLiteral("*.pdf")};
  switch (format) {
    case ExportFormat::Html: return html;
    case ExportFormat::Xlsx: return xlsx;
    // Leaves the switch so that every path ends in a return.
    case ExportFormat::Pdf: break;
  }
  return pdf;
}

}  // namespace kavrelo
