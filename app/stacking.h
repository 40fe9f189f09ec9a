#pragma once

class QBoxLayout;
class QWidget;

namespace kavrelo {

// Where a stacked widget sits across its container.
enum class Across { Centre, LeftEdge, FullWidth };

// Outer spacing around a stacked widget: pad_x on the left and right, pad_top above and
// pad_bottom below. The spacing of neighbours adds up, it is not merged.
struct Pad {
  int x = 0;
  int top = 0;
  int bottom = 0;
};

// Appends widget to a vertical box layout (whose own spacing should be 0) with that padding.
void stack(QBoxLayout* column, QWidget* widget, Pad pad = {}, Across across = Across::Centre);

}  // namespace kavrelo
