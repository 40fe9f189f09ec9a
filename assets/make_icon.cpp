// Draws the application icon and writes it as a multi-size .ico file.
//
// Run once after a change of the drawing: kavrelo_make_icon assets/app_icon.ico
// The output is committed; the build only copies it.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <array>
#include <cstdio>
#include <vector>

namespace {

// The drawing, in a 256 x 256 design space: a dark rounded tile carrying a small connection
// graph whose one red node stands for an alert.
QImage draw_icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);

  QPainterPath tile;
  tile.addRoundedRect(QRectF(8, 8, 240, 240), 52, 52);
  QLinearGradient background(0, 8, 0, 248);
  background.setColorAt(0.0, QColor("#17344a"));
  background.setColorAt(1.0, QColor("#0a1520"));
  p.fillPath(tile, background);
  p.setPen(QPen(QColor(97, 218, 251, 140), 6));
  p.drawPath(tile);

  const std::array<QPointF, 5> nodes = {QPointF(62, 176), QPointF(112, 78), QPointF(192, 98),
                                        QPointF(184, 188), QPointF(120, 140)};
  const std::array<std::pair<int, int>, 6> edges = {
      {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {1, 2}, {0, 1}}};
  const bool small = size <= 24;
  p.setPen(QPen(QColor("#61dafb"), small ? 16 : 10, Qt::SolidLine, Qt::RoundCap));
  for (const auto& [a, b] : edges) {
    if (small && (a == 0 && b == 1)) continue;  // fewer strokes stay readable at 16 px
    p.drawLine(nodes[a], nodes[b]);
  }

  p.setPen(Qt::NoPen);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const bool alert = i == 3;
    const double r = i == 4 ? 28 : (alert ? 26 : 20);
    if (alert) {
      QRadialGradient glow(nodes[i], r * 2.2);
      glow.setColorAt(0.0, QColor(255, 107, 107, 150));
      glow.setColorAt(1.0, QColor(255, 107, 107, 0));
      p.setBrush(glow);
      p.drawEllipse(nodes[i], r * 2.2, r * 2.2);
    }
    p.setBrush(QColor(alert ? "#ff6b6b" : (i == 4 ? "#f9f9f9" : "#61dafb")));
    p.drawEllipse(nodes[i], r, r);
  }
  p.end();
  return image;
}

void put16(QByteArray& out, quint16 v) {
  const quint16 le = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&le), 2);
}
void put32(QByteArray& out, quint32 v) {
  const quint32 le = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&le), 4);
}

// A 32-bit BGRA device-independent bitmap as .ico entries hold it: the header states twice the
// height (colour rows and mask rows), rows run bottom-up, and a 1-bit mask follows.
QByteArray dib_entry(const QImage& image) {
  const int w = image.width(), h = image.height();
  QByteArray out;
  put32(out, 40);
  put32(out, static_cast<quint32>(w));
  put32(out, static_cast<quint32>(h * 2));
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const QRgb c = row[x];
      out.append(static_cast<char>(qBlue(c)));
      out.append(static_cast<char>(qGreen(c)));
      out.append(static_cast<char>(qRed(c)));
      out.append(static_cast<char>(qAlpha(c)));
    }
  }
  const int mask_stride = ((w + 31) / 32) * 4;
  for (int y = h - 1; y >= 0; --y) {
    QByteArray mask(mask_stride, '\0');
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      if (qAlpha(row[x]) == 0) mask[x / 8] = static_cast<char>(mask[x / 8] | (0x80 >> (x % 8)));
    }
    out.append(mask);
  }
  return out;
}

QByteArray png_entry(const QImage& image) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.ico\n", argv[0]);
    return 2;
  }
  const std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256};
  std::vector<QByteArray> entries;
  for (const int size : sizes) {
    const QImage image = draw_icon(size);
    // The largest entry is PNG-compressed, as Windows expects; smaller ones stay bitmaps.
    entries.push_back(size >= 256 ? png_entry(image) : dib_entry(image));
  }

  QByteArray file;
  put16(file, 0);
  put16(file, 1);
  put16(file, static_cast<quint16>(sizes.size()));
  quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int size = sizes[i];
    file.append(static_cast<char>(size >= 256 ? 0 : size));
    file.append(static_cast<char>(size >= 256 ? 0 : size));
    file.append('\0');
    file.append('\0');
    put16(file, 1);
    put16(file, 32);
    put32(file, static_cast<quint32>(entries[i].size()));
    put32(file, offset);
    offset += static_cast<quint32>(entries[i].size());
  }
  for (const auto& entry : entries) file.append(entry);

  QFile out(QString::fromLocal8Bit(argv[1]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
