#pragma once

#include <QFont>
#include <memory>

#include "views/plot_draw_list.h"

class QPainter;

namespace kavrelo::plot {

// What painting keeps from one paint to the next: the images of texts and circles that large
// lists are painted from.
class RenderCache {
 public:
  RenderCache();
  ~RenderCache();
  RenderCache(const RenderCache&) = delete;
  RenderCache& operator=(const RenderCache&) = delete;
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
