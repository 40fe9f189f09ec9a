#include "export/xlsx_writer.h"

#include <QFile>

#include <xlsxwriter.h>

#include <array>
#include <cstdio>

#include "export/save_target.h"
#include "export/xlsx_text.h"

namespace kavrelo {

namespace {
constexpr std::array<const char*, 3> kColumns = {"timestamp", "level", "message"};
constexpr qint64 kCopyBlock = 1 << 20;
// The rows of a worksheet go through its temporary file: in large writes rather than the
// stream's default few kilobytes.
constexpr std::size_t kSheetBufferBytes = 1 << 20;

[[noreturn]] void fail(lxw_error error) { throw ExportError(lxw_strerror(error)); }
}  // namespace

void XlsxWriter::WorkbookFree::operator()(lxw_workbook* workbook) const noexcept {
  lxw_workbook_free(workbook);  // without writing: the export did not finish
}

XlsxWriter::XlsxWriter(const QString& path, std::size_t rows_per_sheet)
    : path_(path), rows_per_sheet_(rows_per_sheet == 0 ? 1 : rows_per_sheet) {
  // An unwritable path fails before the work. The target is opened again only once the
  // workbook is built, so that until then nothing of this export is beside it.
  { const SaveTarget probe(path); }
  if (!work_.isValid()) throw ExportError(work_.errorString().toStdString());
  work_dir_ = QFile::encodeName(work_.path()).toStdString();
  work_file_ = QFile::encodeName(work_.filePath(QStringLiteral("workbook.xlsx"))).toStdString();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = work_dir_.data();
  options.use_zip64 = LXW_TRUE;  // a worksheet of long messages may pass 4 GB
  workbook_.reset(workbook_new_opt(work_file_.c_str(), &options));
  if (workbook_ == nullptr) throw ExportError("no se pudo crear el libro");
  start_sheet();
}

XlsxWriter::~XlsxWriter() = default;

void XlsxWriter::start_sheet() {
  ++sheets_;
  const std::string name =
      sheets_ == 1 ? std::string("Registro") : "Registro " + std::to_string(sheets_);
  sheet_ = workbook_add_worksheet(workbook_.get(), name.c_str());
  if (sheet_ == nullptr) throw ExportError("no se pudo crear la hoja " + name);
  if (sheet_->optimize_tmpfile != nullptr) {
    // Nothing has been written to the stream yet, which is when its buffer may be set.
    char* buffer = sheet_buffers_.emplace_back(std::make_unique<char[]>(kSheetBufferBytes)).get();
    std::setvbuf(sheet_->optimize_tmpfile, buffer, _IOFBF, kSheetBufferBytes);
  }
  row_ = 0;
  for (std::size_t column = 0; column < kColumns.size(); ++column) {
    write_cell(column, kColumns[column]);
  }
  ++row_;
}

void XlsxWriter::write_cell(std::size_t column, std::string_view text) {
  // An empty text becomes an empty cell: libxlsxwriter writes no empty text cell.
  const std::string_view cell = cell_text(text, scratch_);
  const lxw_error error = worksheet_write_string(sheet_, static_cast<lxw_row_t>(row_),
                                                 static_cast<lxw_col_t>(column), cell.data(),
                                                 nullptr);
  if (error != LXW_NO_ERROR) fail(error);
}

void XlsxWriter::add(const ExportEntry& entry) {
  if (row_ > rows_per_sheet_) start_sheet();
  write_cell(0, entry.timestamp);
  write_cell(1, entry.level);
  write_cell(2, entry.message);
  ++row_;
}

bool XlsxWriter::finish(CancelState& state) {
  if (state.cancelled()) return false;
  // Assembling the workbook (its zip) cannot be interrupted: a cancel during it is looked at
  // when it is done.
  const lxw_error error = workbook_close(workbook_.release());
  if (error != LXW_NO_ERROR) fail(error);
  if (state.cancelled()) return false;
  QFile built(work_.filePath(QStringLiteral("workbook.xlsx")));
  if (!built.open(QIODevice::ReadOnly)) throw ExportError(built.errorString().toStdString());
  SaveTarget target(path_);
  QByteArray block;
  while (!(block = built.read(kCopyBlock)).isEmpty()) {
    if (state.cancelled()) return false;
    target.write(std::string_view(block.constData(), static_cast<std::size_t>(block.size())));
  }
  if (built.error() != QFileDevice::NoError) throw ExportError(built.errorString().toStdString());
  if (!state.begin_commit()) return false;
  target.commit();
  return true;
}

QString XlsxWriter::scratch_folder() const { return work_.path(); }

}  // namespace kavrelo
