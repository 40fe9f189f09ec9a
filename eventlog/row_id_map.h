#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavrelo {

// Which row of the store holds each line: a run-length encoded map from line index to row id.
// Lines are stored in order and the store gives consecutive ids, so a whole run of a capture is
// one run here; a batch given up, or rows another program inserted between two batches, starts
// a new one.
//
// Threading: not synchronised; the event log uses it on the GUI thread only.
class RowIdMap {
 public:
  // Lines first_line .. first_line + count - 1 are rows first_id .. first_id + count - 1.
  // Calls come in increasing line order.
  void add(std::size_t first_line, std::int64_t first_id, std::size_t count);
  // The row id of a line, or nothing for a line that was not stored (yet).
  std::optional<std::int64_t> id_of(std::size_t line) const;
  std::size_t runs() const noexcept { return runs_.size(); }

 private:
  struct Run {
    std::size_t first_line;
    std::int64_t first_id;
    std::size_t count;
  };
  std::vector<Run> runs_;
};

}  // namespace kavrelo
