#pragma once

#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "export/export_writer.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace kavrelo {

// The XLSX workbook of the log (libxlsxwriter, constant-memory mode: rows go to disk as they
// are written). Each worksheet starts with the header row "timestamp", "level", "message" and
// holds at most rows_per_sheet entries below it, every value a text cell; further entries go
// on to the next worksheet ("Registro", "Registro 2", ...), so none is lost past the
// worksheet's 1,048,576 rows. The workbook is assembled in a private temporary folder (its
// scratch folder) and copied into the target on finish().
//
// Threading: see ExportWriter.
class XlsxWriter : public ExportWriter {
 public:
  static constexpr std::size_t kMaxEntriesPerSheet = 1048575;

  explicit XlsxWriter(const QString& path, std::size_t rows_per_sheet = kMaxEntriesPerSheet);
  ~XlsxWriter() override;
  void add(const ExportEntry& entry) override;
  bool finish(CancelState& state) override;
  QString scratch_folder() const override;

 private:
  struct WorkbookFree {
    void operator()(lxw_workbook* workbook) const noexcept;
  };

  void start_sheet();
  void write_cell(std::size_t column, std::string_view text);

  QString path_;
  std::size_t rows_per_sheet_;
  QTemporaryDir work_;
  std::string work_dir_;   // libxlsxwriter keeps the pointer
  std::string work_file_;
  std::vector<std::unique_ptr<char[]>> sheet_buffers_;  // outlive the workbook's streams
  std::unique_ptr<lxw_workbook, WorkbookFree> workbook_;
  lxw_worksheet* sheet_ = nullptr;
  std::size_t sheets_ = 0;
  std::size_t row_ = 0;    // next row of sheet_
  std::string scratch_;
};

}  // namespace kavrelo
