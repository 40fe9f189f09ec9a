/*
 * Keeps runs sorted and non-overlapping as they are added, so that a lookup can binary-search
 * them.
 */
#include "eventlog/row_id_map.h"

#include <algorithm>
#include <stdexcept>

namespace kavrelo {

void RowIdMap::add(std::size_t first_line, std::int64_t first_id, std::size_t count) {
  if (count == 0) return;
  if (!runs_.empty()) {
    Run& last = runs_.back();
    if (first_line < last.first_line + last.count) {
      throw std::logic_error("row ids added out of line order");
    }
    if (first_line == last.first_line + last.count &&
        first_id == last.first_id + static_cast<std::int64_t>(last.count)) {
      last.count += count;
      return;
    }
  }
  runs_.push_back(Run{first_line, first_id, count});
}

std::optional<std::int64_t> RowIdMap::id_of(std::size_t line) const {
  // The last run that starts at or before the line.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), line,
                                [](std::size_t l, const Run& run) { return l < run.first_line; });
  if (after == runs_.begin()) return std::nullopt;
  const Run& run = *std::prev(after);
  // The line falls in a gap after this run, or past the last one.
  if (line >= run.first_line + run.count) return std::nullopt;
  return run.first_id + static_cast<std::int64_t>(line - run.first_line);
}

}  // namespace kavrelo
