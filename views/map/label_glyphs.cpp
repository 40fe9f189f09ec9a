/*
 * Turns a label into a glyph run by adding up advances that glyph_of caches per character; layout
 * stops at the first character without a usable glyph.
 */
#include "views/map/label_glyphs.h"

namespace kavrelo::map {

LabelGlyphs::LabelGlyphs(const QFont& font) : font_(font), raw_(QRawFont::fromFont(font)) {}

bool LabelGlyphs::glyph_of(char16_t c, Glyph& glyph) {
  if (const auto found = glyphs_.constFind(c); found != glyphs_.constEnd()) {
    glyph = *found;
    return glyph.index != 0;
  }
  Glyph made;
  // Index 0 is the font's missing glyph, so it doubles as the mark for failure.
  if (raw_.isValid() && !QChar::isSurrogate(c)) {
    const QList<quint32> indexes = raw_.glyphIndexesForString(QString(QChar(c)));
    if (indexes.size() == 1 && indexes.front() != 0) {
      const QList<QPointF> advances = raw_.advancesForGlyphIndexes(indexes);
      made = {indexes.front(), advances.isEmpty() ? 0.0 : advances.front().x()};
    }
  }
  glyphs_.insert(c, made);  // a missing glyph is remembered too
  glyph = made;
  return made.index != 0;
}

bool LabelGlyphs::layout(const QString& text, QGlyphRun& run, qreal& width) {
  indexes_.clear();
  positions_.clear();
  qreal x = 0;
  for (const QChar c : text) {
    Glyph glyph;
    // On failure run and width keep their old values.
    if (!glyph_of(c.unicode(), glyph)) return false;
    indexes_.append(glyph.index);
    positions_.append(QPointF(x, 0));
    // Advances of 7 and 5 put the glyphs at 0 and 7 and give width 12.
    x += glyph.advance;
  }
  run = QGlyphRun();
  run.setRawFont(raw_);
  run.setGlyphIndexes(indexes_);
  run.setPositions(positions_);
  width = x;
  return true;
}

}  // namespace kavrelo::map
