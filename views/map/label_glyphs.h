#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <cstdint>

namespace kavrelo::map {

// Lays out short labels in one font without shaping each new text: the glyph and advance of
// every character come from the font itself and are kept after their first use. Shaping a text
// (harfbuzz) costs far more than drawing it, and a busy map shows dozens of new labels a frame,
// all made of the same few characters. Labels need no shaping beyond that: one script, no
// joining; kerning is left out. A character the font has no glyph for, or one outside the basic
// plane, makes layout() fail, and the caller draws that text the usual way.
// Threading: the thread that paints (the GUI thread).
class LabelGlyphs {
 public:
  explicit LabelGlyphs(const QFont& font);

  const QFont& font() const noexcept { return font_; }
  // The glyphs of `text` from the pen position (0, 0) on the baseline, and its width; false
  // when the text needs the usual drawing.
  bool layout(const QString& text, QGlyphRun& run, qreal& width);

 private:
  struct Glyph {
    quint32 index = 0;
    qreal advance = 0;
  };
  bool glyph_of(char16_t c, Glyph& glyph);

  QFont font_;
  QRawFont raw_;
  QHash<char16_t, Glyph> glyphs_;
  QList<quint32> indexes_;   // reused between layouts
  QList<QPointF> positions_;
};

}  // namespace kavrelo::map
