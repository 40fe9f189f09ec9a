// Labels laid out from the font's own glyphs: the same glyphs and, without kerning, about the
// width that shaping gives; a character the font cannot draw leaves the text to the usual
// drawing.

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QtTest>

#include <cmath>

#include "views/map/label_glyphs.h"

using kavrelo::map::LabelGlyphs;

class LabelGlyphsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void lays_out_like_shaping_data();
  void lays_out_like_shaping();
  void leaves_what_the_font_cannot_draw_data();
  void leaves_what_the_font_cannot_draw();
};

void LabelGlyphsTest::lays_out_like_shaping_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("marker label") << QStringLiteral("Anomalía: 203.0.113.5");
  QTest::newRow("longest address") << QStringLiteral("Anomalía: 255.255.255.255");
  QTest::newRow("short address") << QStringLiteral("Anomalía: 8.8.8.8");
  QTest::newRow("empty") << QString();
}

void LabelGlyphsTest::lays_out_like_shaping() {
  QFETCH(QString, text);
  QFont font = QGuiApplication::font();
  font.setBold(true);
  LabelGlyphs glyphs(font);
  QGlyphRun run;
  qreal width = -1;
  QVERIFY(glyphs.layout(text, run, width));
  // The glyphs are the font's for these characters, one each, left to right.
  const QList<quint32> expected = QRawFont::fromFont(font).glyphIndexesForString(text);
  QCOMPARE(run.glyphIndexes(), expected);
  const QList<QPointF> positions = run.positions();
  for (qsizetype i = 1; i < positions.size(); ++i) QVERIFY(positions[i].x() > positions[i - 1].x());
  // Kerning aside, the width shaping gives.
  const qreal shaped = QFontMetricsF(font).horizontalAdvance(text);
  QVERIFY2(std::abs(width - shaped) <= 1.0 + 0.02 * shaped,
           qPrintable(QStringLiteral("%1 vs %2").arg(width).arg(shaped)));
  if (text.isEmpty()) return;
  // And it draws: ink in the label's colour where the text stands.
  QImage image(int(width) + 4, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setPen(QColor("#FF0000"));
  painter.drawGlyphRun(QPointF(2, 28), run);
  painter.end();
  int inked = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128;
  QVERIFY(inked > text.size() * 4);
}

void LabelGlyphsTest::leaves_what_the_font_cannot_draw_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("outside the basic plane") << QString::fromUtf8("Anomalía: \xF0\x9F\x94\xA5");
  QTest::newRow("unassigned character") << QString(QChar(0xFFFE));
}

void LabelGlyphsTest::leaves_what_the_font_cannot_draw() {
  QFETCH(QString, text);
  LabelGlyphs glyphs(QGuiApplication::font());
  QGlyphRun run;
  qreal width = 0;
  QVERIFY(!glyphs.layout(text, run, width));
  // Asked again (the missing glyph is remembered): the same answer.
  QVERIFY(!glyphs.layout(text, run, width));
}

QTEST_MAIN(LabelGlyphsTest)
#include "label_glyphs_test.moc"
