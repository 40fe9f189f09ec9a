/*
 * Lays the log out as a paged PDF, each entry as three labelled paragraphs. Text is broken into
 * lines first, then placed line by line at the running height y_, which starts a new page when a
 * line does not fit. Placing does not paint: glyphs are gathered per font and drawn together when
 * the page is full or the document ends. A page must therefore be drawn before the next one is
 * begun, and the last one in finish.
 */
#include "export/pdf_writer.h"

#include <QPageLayout>
#include <QPageSize>
#include <QTextLayout>

#include <algorithm>

namespace kavrelo {

namespace {
constexpr int kResolution = 720;     // ten device units per point
constexpr qreal kMarginPoints = 54;  // three quarters of an inch

QString from_utf8(std::string_view text) {
  QString out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // A newline in a message breaks the line but stays in the paragraph.
  out.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return out;
}

QFont document_font(int points, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  // No ligatures: text copied or extracted from the document must read "fin", not "ﬁn".
  font.setStyleStrategy(QFont::PreferNoShaping);
  // Advances in whole device units (a tenth of a point): every glyph's position is then a
  // short integer in the page's content, which is smaller and quicker to write and compress.
  font.setHintingPreference(QFont::PreferFullHinting);
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}
}  // namespace

PdfWriter::PdfWriter(const QString& path)
    : target_(path),
      writer_(&target_.device()),
      heading_font_(document_font(18, true)),
      body_font_(document_font(10, false)) {
  writer_.setResolution(kResolution);
  writer_.setCreator(QStringLiteral("Kavrelo"));
  writer_.setTitle(QStringLiteral("Registro de Captura"));
  writer_.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                    QMarginsF(kMarginPoints, kMarginPoints, kMarginPoints,
                                              kMarginPoints),
                                    QPageLayout::Point));
  if (!painter_.begin(&writer_)) throw ExportError("no se pudo empezar el documento");
  // The area inside the margins, in device units: Letter is 612 by 792 points, so 504 by 684
  // remain, or 5040 by 6840 units. Coordinates start at its corner, hence left_ and top_ are 0.
  const QRect page = writer_.pageLayout().paintRectPixels(kResolution);
  left_ = 0;
  top_ = 0;
  width_ = page.width();
  bottom_ = page.height();
  // Twelve points, which is 120 device units.
  gap_ = 12.0 * kResolution / 72.0;
  y_ = top_;

  QFont bold = body_font_;
  bold.setBold(true);
  const std::array<QString, 3> names = {QStringLiteral("Hora:"), QStringLiteral("Nivel:"),
                                        QStringLiteral("Mensaje:")};
  // The labels are shaped once and their glyphs reused for every entry. Their order must match the
  // indexes used in add.
  for (std::size_t i = 0; i < names.size(); ++i) {
    QTextLayout text(names[i] + QLatin1Char(' '), bold, &writer_);
    lay_out(text);
    labels_[i].glyphs = text.glyphRuns();
    labels_[i].width = text.lineAt(0).naturalTextWidth();
  }

  QTextLayout heading(QStringLiteral("Registro de Captura"), heading_font_, &writer_);
  lay_out(heading);
  place(heading);
  y_ += gap_;
}

PdfWriter::~PdfWriter() {
  // An export dropped before finish leaves the painter active. It is ended here while the writer
  // and its target still exist.
  if (painter_.isActive()) painter_.end();
}

void PdfWriter::lay_out(QTextLayout& layout, qreal first_line_indent) const {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The line just created is already counted, so a count of 1 means the first. With an indent of
    // 700 in a width of 5040 it gets 4340 units starting at x = 700, leaving room for the label;
    // later lines use the full width.
    const qreal indent = layout.lineCount() == 1 ? first_line_indent : 0;
    line.setLineWidth(width_ - indent);
    line.setPosition(QPointF(indent, y));
    y += line.height();
  }
  layout.endLayout();
}

void PdfWriter::place(QTextLayout& layout, const Label* label) {
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    if (y_ + line.height() > bottom_ && y_ > top_) {
      draw_page();
      if (!writer_.newPage()) throw ExportError("no se pudo añadir una página");
      y_ = top_;
    }
    // Collected after the page check, so the label moves to the new page together with its first
    // line.
    if (i == 0 && label != nullptr) collect(label->glyphs, QPointF(left_, y_));
    // Glyph positions already include the line's height within its layout, so that is subtracted:
    // a line at 140 in its layout, placed at 2000, is shifted by 1860.
    collect(line.glyphRuns(), QPointF(left_, y_ - line.y()));
    y_ += line.height();
  }
}

void PdfWriter::collect(const QList<QGlyphRun>& runs, QPointF at) {
  for (const QGlyphRun& run : runs) {
    const QRawFont font = run.rawFont();
    // Glyphs of equal fonts share one run however many lines they come from. Indexes and positions
    // are appended in step, as each glyph needs its own position.
    auto page_run = std::find_if(page_runs_.begin(), page_runs_.end(),
                                 [&font](const PageRun& r) { return r.font == font; });
    if (page_run == page_runs_.end()) page_run = page_runs_.insert(page_runs_.end(), PageRun{font, {}, {}});
    page_run->glyphs.append(run.glyphIndexes());
    for (const QPointF& position : run.positions()) page_run->positions.append(position + at);
  }
}

void PdfWriter::draw_page() {
  for (PageRun& page_run : page_runs_) {
    if (page_run.glyphs.isEmpty()) continue;
    QGlyphRun run;
    run.setRawFont(page_run.font);
    run.setGlyphIndexes(page_run.glyphs);
    run.setPositions(page_run.positions);
    painter_.drawGlyphRun(QPointF(0, 0), run);
    // The entry and its font stay for the next page; only the glyphs go, or they would be drawn
    // again there.
    page_run.glyphs.clear();
    page_run.positions.clear();
  }
}

void PdfWriter::field(const Label& label, std::string_view value) {
  QTextLayout layout(from_utf8(value), body_font_, &writer_);
  lay_out(layout, label.width);
  place(layout, &label);
}

void PdfWriter::add(const ExportEntry& entry) {
  field(labels_[0], entry.timestamp);
  field(labels_[1], entry.level);
  field(labels_[2], entry.message);
  // This may carry y_ past the bottom; the next line placed then starts a new page.
  y_ += gap_;
}

bool PdfWriter::finish(CancelState& state) {
  draw_page();
  // Ending the painter completes the document, so it has to come before the commit.
  if (!painter_.end()) throw ExportError("no se pudo terminar el documento");
  target_.check();
  if (!state.begin_commit()) return false;
  target_.commit();
  return true;
}

}  // namespace kavrelo
