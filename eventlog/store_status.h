#pragma once

#include <string>

namespace kavrelo {

// How the log store's writes are going, as the store thread last saw them.
enum class StoreState {
  Ok,       // every batch handed over is written, or being written without delay
  Waiting,  // the oldest unwritten batch has waited longer than a few seconds (a lock, a backlog)
  Full,     // the last batch was given up because the disk is full
  Failing,  // the last batch was given up for another real error (I/O, read-only, damaged file)
};

struct StoreStatus {
  StoreState state = StoreState::Ok;
  std::string detail;  // what failed, for Full and Failing; empty otherwise

  bool operator==(const StoreStatus&) const = default;
};

}  // namespace kavrelo
