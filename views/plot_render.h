#pragma once

#include <QFont>
#include <cstddef>
#include <memory>

#include "views/plot_draw_list.h"

class QPainter;

namespace kavrelo::plot {

// What painting keeps from one paint to the next: the images of texts and circles that large
// lists are painted from. Bounded by the bytes of its images: after each paint the least
// recently used go until the rest fit, so memory follows what is drawn (a paint needs its own
// images only while it runs).
class RenderCache {
 public:
  static constexpr std::size_t kDefaultBudgetBytes = 64u << 20;
  explicit RenderCache(std::size_t budget_bytes = kDefaultBudgetBytes);
  ~RenderCache();
  RenderCache(const RenderCache&) = delete;
  RenderCache& operator=(const RenderCache&) = delete;

  // The bytes of the images kept, how many there are, and how many were ever made.
  std::size_t bytes() const;
  std::size_t images() const;
  std::size_t images_made() const;

  struct Impl;

 private:
  friend void render(QPainter&, const struct DrawList&, const QFont&, RenderCache*);
  std::unique_ptr<Impl> impl_;
};

// Paints a draw list into a painter whose device is figure_px large (logical pixels).
// The font's family is used for every text. A large list is painted on several threads and
// from images kept in the cache (or made for this paint alone without one).
//
// Threading: call from one thread at a time per cache (the canvas's: the GUI thread); the
// threads it starts are joined before it returns.
void render(QPainter& painter, const DrawList& list, const QFont& font,
            RenderCache* cache = nullptr);

}  // namespace kavrelo::plot
