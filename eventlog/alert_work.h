#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace kavrelo {

// What a preparer made of the alert lines of one written batch; only its listener knows what
// it holds (the event log just hands it over).
class AlertWork {
 public:
  virtual ~AlertWork() = default;
};

// Work on alert lines that needs nothing of the GUI, done off the GUI thread while their batch
// is written (the store writer's hook thread): the alert messages of that batch, in order,
// valid only during the call. The listener gets the work once the batch is written; a batch
// given up drops it. Nothing (nullptr, or an exception) leaves those lines to the listener's
// on_alert_stored, one by one, as without a preparer.
using AlertPreparer =
    std::function<std::unique_ptr<AlertWork>(std::span<const std::string_view> alerts)>;

}  // namespace kavrelo
