#include "app/stacking.h"

#include <QBoxLayout>
#include <QWidget>

namespace kavrelo {

void stack(QBoxLayout* column, QWidget* widget, Pad pad, Across across) {
  if (pad.top > 0) column->addSpacing(pad.top);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(pad.x, 0, pad.x, 0);
  row->setSpacing(0);
  switch (across) {
    case Across::FullWidth:
      // Stretched; a widget with a maximum width stops there, at the left edge.
      row->addWidget(widget, 1);
      row->addStretch(0);
      break;
    case Across::LeftEdge:
      row->addWidget(widget);
      row->addStretch(1);
      break;
    case Across::Centre:
      row->addStretch(1);
      row->addWidget(widget);
      row->addStretch(1);
      break;
  }
  column->addLayout(row);
  if (pad.bottom > 0) column->addSpacing(pad.bottom);
}

}  // namespace kavrelo
