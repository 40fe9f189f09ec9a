#include "export/pdf_writer.h"

#include <QPageLayout>
#include <QPageSize>
#include <QTextLayout>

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
  const QRect page = writer_.pageLayout().paintRectPixels(kResolution);
  left_ = 0;
  top_ = 0;
  width_ = page.width();
  bottom_ = page.height();
  gap_ = 12.0 * kResolution / 72.0;
  y_ = top_;

  QTextLayout heading(QStringLiteral("Registro de Captura"), heading_font_, &writer_);
  lay_out(heading);
  place(heading);
  y_ += gap_;
}

PdfWriter::~PdfWriter() {
  if (painter_.isActive()) painter_.end();
}

void PdfWriter::lay_out(QTextLayout& layout) const {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width_);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
}

void PdfWriter::place(QTextLayout& layout) {
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    if (y_ + line.height() > bottom_ && y_ > top_) {
      if (!writer_.newPage()) throw ExportError("no se pudo añadir una página");
      y_ = top_;
    }
    line.draw(&painter_, QPointF(left_, y_ - line.y()));
    y_ += line.height();
  }
}

void PdfWriter::add(const ExportEntry& entry) {
  static const QString hora = QStringLiteral("Hora:");
  static const QString nivel = QStringLiteral("Nivel:");
  static const QString mensaje = QStringLiteral("Mensaje:");
  QString text;
  text.reserve(static_cast<qsizetype>(24 + entry.timestamp.size() + entry.level.size() +
                                      entry.message.size()));
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  QList<QTextLayout::FormatRange> labels;
  for (const auto& [label, value] :
       {std::pair{&hora, entry.timestamp}, {&nivel, entry.level}, {&mensaje, entry.message}}) {
    if (!text.isEmpty()) text += QChar::LineSeparator;
    labels.append({static_cast<int>(text.size()), static_cast<int>(label->size()), bold});
    text += *label;
    text += QLatin1Char(' ');
    text += from_utf8(value);
  }
  QTextLayout layout(text, body_font_, &writer_);
  layout.setFormats(labels);
  lay_out(layout);
  place(layout);
  y_ += gap_;
}

void PdfWriter::finish() {
  if (!painter_.end()) throw ExportError("no se pudo terminar el documento");
  target_.check();
  target_.commit();
}

}  // namespace kavrelo
