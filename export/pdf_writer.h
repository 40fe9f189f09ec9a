#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QString>

class QTextLayout;

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "export/export_writer.h"
#include "export/save_target.h"

namespace kavrelo {

// The PDF document of the log on US Letter pages (612 x 792 points): the heading "Registro de
// Captura", then per entry one paragraph of three lines, "Hora:", "Nivel:" and "Mensaje:" in
// bold each followed by a space and its value, and 12 points of space after it. The values
// are laid out as plain text beside the bold labels (whose glyphs are shaped once), never
// parsed as markup, so "<", ">" and "&" print as they are. A value wraps below its label; a
// paragraph longer than a page goes on over the next one.
// Pages are written out as they fill, so memory does not grow with the log.
//
// Threading: see ExportWriter; fonts and painting on a QPdfWriter work on any thread while
// the application object exists.
class PdfWriter : public ExportWriter {
 public:
  explicit PdfWriter(const QString& path);
  ~PdfWriter() override;
  void add(const ExportEntry& entry) override;
  bool finish(CancelState& state) override;

 private:
  struct Label {
    QList<QGlyphRun> glyphs;
    qreal width = 0;  // with the space after it
  };

  // The glyphs of one font on the current page, drawn as one run when the page is full: one
  // text item per font and page instead of one per line and label.
  struct PageRun {
    QRawFont font;
    QList<quint32> glyphs;
    QList<QPointF> positions;
  };

  void place(QTextLayout& layout, const Label* label = nullptr);
  void collect(const QList<QGlyphRun>& runs, QPointF at);
  void draw_page();
  void lay_out(QTextLayout& layout, qreal first_line_indent = 0) const;
  void field(const Label& label, std::string_view value);

  SaveTarget target_;
  QPdfWriter writer_;
  QPainter painter_;
  QFont heading_font_;
  QFont body_font_;
  std::array<Label, 3> labels_;  // "Hora:", "Nivel:", "Mensaje:"
  std::vector<PageRun> page_runs_;
  qreal left_ = 0;
  qreal top_ = 0;
  qreal width_ = 0;
  qreal bottom_ = 0;
  qreal gap_ = 0;  // 12 points in device units
  qreal y_ = 0;
};

}  // namespace kavrelo
