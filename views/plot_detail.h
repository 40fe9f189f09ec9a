#pragma once

#include "views/plot_draw_list.h"

namespace kavrelo::plot {

// Level of detail for a crowded plot area: what cannot be read is left out, in the order the
// items are painted (earlier ones keep their place).
// - A label whose box would overlap a label already kept is dropped.
// - An arrow head goes (the shaft stays) when the arrow is too short on screen to show it, or
//   when its tip falls where another kept head already is.
// Text widths are those of the application's default font in bold, per character.
// Threading: a plain function of its argument; GUI thread (it measures with the font).
void declutter(DrawList& list);

}  // namespace kavrelo::plot
