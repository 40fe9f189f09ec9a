#include "views/plot_render.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "views/plot_arrow_fill.h"
#include "views/plot_painter.h"
#include "views/plot_runs.h"
#include "views/plot_sprites.h"
#include "views/plot_threads.h"

namespace kavrelo::plot {
namespace {

// Small lists are painted item by item with Qt's antialiased shapes and texts. Larger ones
// (the graph of a busy network) would take far longer that way, so they are painted in
// horizontal bands on several threads, texts and circles blitted from images made once; every
// band paints the same items in the same order, so the result does not depend on the number
// of bands.
constexpr std::size_t kBandFrom = 600;
constexpr unsigned kMaxBands = 12;  // threads, at most
constexpr unsigned kBandsPerThread = 4;

unsigned band_count() { return std::clamp(detail::usable_cores(), 1u, kMaxBands); }

}  // namespace

RenderCache::RenderCache(std::size_t budget_bytes) : impl_(std::make_unique<Impl>()) {
  impl_->budget_bytes = budget_bytes;
}
RenderCache::~RenderCache() = default;
std::size_t RenderCache::bytes() const { return impl_->bytes; }
std::size_t RenderCache::images() const { return impl_->sprites.size(); }
std::size_t RenderCache::images_made() const { return impl_->made; }

void render(QPainter& painter, const DrawList& list, const QFont& font, RenderCache* cache) {
  const QSizeF figure(list.figure_px);
  QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image || !painter.transform().isIdentity()) {
    // Layers and bands work on images: paint into one, then hand it over.
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    QImage image((figure * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    render(p, list, font, cache);
    p.end();
    painter.drawImage(QPointF(0, 0), image);
    return;
  }
  const QImage& target = *static_cast<const QImage*>(device);
  const std::vector<detail::Run> runs = detail::plan_runs(list);
  if (list.items.size() < kBandFrom) {
    const detail::ArrowShapes shapes = detail::arrow_shapes(list, runs);
    detail::PaintScratch scratch;
    detail::Painter(painter, list, font, QRectF(QPointF(0, 0), figure), runs, shapes, nullptr,
                    nullptr, scratch)
        .run();
    return;
  }

  const qreal ratio = target.devicePixelRatio();
  RenderCache local;
  RenderCache::Impl& kept = cache ? *cache->impl_ : *local.impl_;
  const unsigned threads = band_count();
  detail::ArrowShapes& shapes = kept.shapes;
  detail::arrow_shapes(list, runs, threads, shapes);
  const auto sprites = detail::prepare_sprites(list, runs, font, ratio, kept, threads);

  // More bands than threads, handed out as threads come free: the bands across the middle
  // of a graph hold far more edges than those at its top and bottom.
  const unsigned bands =
      std::max(1u, std::min(threads * kBandsPerThread, static_cast<unsigned>(target.height() / 8)));
  std::vector<int> tops(bands + 1);
  std::vector<QRectF> rows(bands);
  for (unsigned b = 0; b <= bands; ++b) {
    tops[b] = static_cast<int>(static_cast<long long>(target.height()) * b / bands);
  }
  for (unsigned b = 0; b < bands; ++b) {
    rows[b] = QRectF(0, tops[b] / ratio, figure.width(), (tops[b + 1] - tops[b]) / ratio);
  }
  const std::vector<detail::BandArrows> band_arrows =
      detail::arrows_by_band(runs, shapes, list, rows);
  // The bands are stripes of one image whose pixels the cache keeps from paint to paint, as it
  // keeps each thread's scratch.
  const auto pixels = static_cast<std::size_t>(target.width()) * target.height();
  if (kept.figure_pixels.size() < pixels) kept.figure_pixels.resize(pixels);
  if (kept.scratch.size() < threads) kept.scratch.resize(threads);
  uchar* const stripes = reinterpret_cast<uchar*>(kept.figure_pixels.data());
  const qsizetype stride = static_cast<qsizetype>(target.width()) * 4;
  std::atomic<unsigned> next{0};
  detail::on_threads(threads, [&](unsigned t) {
    for (unsigned b; (b = next.fetch_add(1)) < bands;) {
      QImage part(stripes + stride * tops[b], target.width(), tops[b + 1] - tops[b], stride,
                  QImage::Format_ARGB32_Premultiplied);
      part.setDevicePixelRatio(ratio);
      part.fill(Qt::transparent);
      QPainter p(&part);
      p.translate(0, -tops[b] / ratio);
      detail::Painter(p, list, QFont(font), rows[b], runs, shapes, &band_arrows[b], &sprites,
                      kept.scratch[t])
          .run();
    }
  });
  QImage whole(stripes, target.width(), target.height(), stride,
               QImage::Format_ARGB32_Premultiplied);
  whole.setDevicePixelRatio(ratio);
  painter.drawImage(QPointF(0, 0), whole);
  kept.trim();  // the paint is done with its sprites
}

}  // namespace kavrelo::plot
