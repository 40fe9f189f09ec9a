// The log export: the menu's handler, the save dialog and the export job with its progress
// dialog. The writers are in export/.

#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include "app/application_gui.h"
#include "app/option_menu.h"
#include "eventlog/event_log.h"
#include "export/export_format.h"
#include "export/export_job.h"
#include "export/export_writer.h"

namespace kavrelo {

namespace {
// A shorter export finishes before its progress dialog would show.
constexpr int kProgressDelayMs = 400;
// The count is polled from a timer at this interval, so the dialog's update rate does not depend
// on how fast entries are written.
constexpr int kProgressUpdateMs = 100;
}  // namespace

void ApplicationGUI::export_handler(const QString& choice) {
  // A choice that matches none of the three names only resets the menu.
  export_button->setCurrentIndex(0);
  if (choice == QLatin1String("HTML")) {
    export_to_html();
  } else if (choice == QLatin1String("XLSX")) {
    export_to_xls();
  } else if (choice == QLatin1String("PDF")) {
    export_to_pdf();
  }
}

void ApplicationGUI::export_to_html() { _export(ExportFormat::Html); }
void ApplicationGUI::export_to_xls() { _export(ExportFormat::Xlsx); }
void ApplicationGUI::export_to_pdf() { _export(ExportFormat::Pdf); }

void ApplicationGUI::set_export_writers(ExportWriterMaker make) {
  // An empty function brings make_export_writer back, because _export tests for one at each start.
  export_writers_ = std::move(make);
}

QString ApplicationGUI::_ask_export_path(ExportFormat format) {
  const ExportDialogSpec& spec = dialog_spec(format);
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("export_dialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(spec.default_suffix);
  dialog.setNameFilter(spec.name_filter());
  // exec() runs its own event loop, so lines can still be logged while the dialog is open. The
  // caller therefore takes its count only after this returns.
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

void ApplicationGUI::_export(ExportFormat format) {
  if (export_job_ != nullptr) return;
  if (event_log_->log_data_size() == 0) return;
  const QString path = _ask_export_path(format);
  if (path.isEmpty()) return;

  // The entries as they are now; lines logged while the file is written are not part of it.
  const std::size_t count = event_log_->log_data_size();
  const ThemePalette& palette = current_palette();
  const HtmlColors colors{palette.bg, palette.accent};
  // Captures a pointer to the event log and fetches each entry by index, so no copy of the log is
  // made here. The log must outlive the reader, and entries must keep their index while the export
  // runs.
  auto reader = [log = event_log_.get()](std::size_t i) {
    const LineView line = log->log_data_view(i);
    return ExportEntry{line.timestamp, line.level_text, line.message};
  };
  // Holds its own copy of the maker, so a later set_export_writers reaches only the next export.
  auto make_writer = [make = export_writers_ ? export_writers_ : make_export_writer, format,
                      path, colors] { return make(format, path, colors); };
  export_job_ = new ExportJob(count, std::move(reader), std::move(make_writer), this);

  // The dialog counts in int, so the maximum is capped at INT32_MAX.
  export_progress_ = new QProgressDialog(QStringLiteral("Exportando el registro…"),
                                         QStringLiteral("Cancelar"), 0,
                                         static_cast<int>(std::min<std::size_t>(count, INT32_MAX)),
                                         this);
  export_progress_->setObjectName(QStringLiteral("export_progress"));
  export_progress_->setWindowTitle(QStringLiteral("Exportar"));
  export_progress_->setWindowModality(Qt::WindowModal);
  export_progress_->setMinimumDuration(kProgressDelayMs);
  // With both automatic reactions off, reaching the maximum neither hides nor resets the dialog;
  // _end_export removes it.
  export_progress_->setAutoClose(false);
  export_progress_->setAutoReset(false);
  auto* ticker = new QTimer(export_progress_);
  ticker->setInterval(kProgressUpdateMs);
  connect(ticker, &QTimer::timeout, export_progress_, [this] {
    // Stays one below the total until the job reports its end: with 200 lines all written, the bar
    // shows 199.
    const std::size_t done = std::min(export_job_->written(), export_job_->total() - 1);
    export_progress_->setValue(static_cast<int>(std::min<std::size_t>(done, INT32_MAX)));
  });
  ticker->start();
  connect(export_progress_, &QProgressDialog::canceled, export_job_, &ExportJob::cancel);

  // Connected before start(), so an early end is not missed. Clean-up comes first for every
  // outcome, and only a failure is reported: in the event log for PDF, in a message box for the
  // other formats.
  connect(export_job_, &ExportJob::finished, this,
          [this, format, path](ExportJob::Outcome outcome, const QString& error) {
            _end_export();
            if (outcome != ExportJob::Outcome::Failed) return;
            if (format == ExportFormat::Pdf) {
              log_alert("ERROR al crear PDF: " + error.toStdString());
              return;
            }
            auto* box = new QMessageBox(
                QMessageBox::Warning, QStringLiteral("Error al exportar"),
                QStringLiteral("No se pudo guardar el archivo\n%1\n\n%2").arg(path, error),
                QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("export_failure_box"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            // open() returns at once, so this handler does not wait for the user.
            box->open();
          });
  export_button->setEnabled(false);
  export_job_->start();
}

// Also works with no export running: deleting a null dialog does nothing, and both job branches
// are skipped.
void ApplicationGUI::_end_export() {
  delete export_progress_;  // before the job its ticker reads
  export_progress_ = nullptr;
  if (export_job_ != nullptr && export_job_->running()) {
    delete export_job_;  // cancels; a step it cannot interrupt finishes in the background
  } else if (export_job_ != nullptr) {
    export_job_->deleteLater();  // we are inside its finished signal
  }
  // Cleared even when deleteLater leaves the object alive until a later event loop turn, so a new
  // export can start now.
  export_job_ = nullptr;
  if (export_button != nullptr) export_button->setEnabled(true);
}

}  // namespace kavrelo
