#pragma once

#include <variant>
#include <vector>

#include "views/plot_draw_list.h"

namespace kavrelo::test {

// The primitives of one kind in a draw list, in painting order.
template <class T>
std::vector<T> items_of(const plot::DrawList& list) {
  std::vector<T> out;
  for (const auto& item : list.items) {
    if (const T* p = std::get_if<T>(&item)) out.push_back(*p);
  }
  return out;
}

}  // namespace kavrelo::test
