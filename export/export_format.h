#pragma once

#include <QString>

namespace kavrelo {

// The three formats the log can be exported to.
enum class ExportFormat { Html, Xlsx, Pdf };

// What the save dialog offers for a format: the suffix added to a name typed without one
// (without its dot), and its one file-type filter.
struct ExportDialogSpec {
  QString default_suffix;
  QString filter_text;
  QString filter_pattern;
  // "HTML files (*.html)": the form the dialog takes a filter in.
  QString name_filter() const { return filter_text + QLatin1String(" (") + filter_pattern + QLatin1Char(')'); }
};

const ExportDialogSpec& dialog_spec(ExportFormat format);

}  // namespace kavrelo
