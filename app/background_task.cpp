/*
 * Runs work on a detached thread and posts its follow-up through a gate; posting and closing share
 * one mutex, so nothing is posted once close has returned.
 */
#include "app/background_task.h"

#include <system_error>
#include <thread>
#include <utility>

#include "app/gui_post.h"

namespace kavrelo {

void TaskGate::close() {
  const std::lock_guard lock(mutex_);
  context_ = nullptr;
}

void run_in_background(const std::shared_ptr<TaskGate>& gate,
                       std::function<std::function<void()>()> work) {
  try {
    std::thread([gate, work = std::move(work)] {
      std::function<void()> then = work();
      // Locked only after work has finished, so close never waits for blocking work.
      const std::lock_guard lock(gate->mutex_);
      if (gate->context_ != nullptr && then) post_to_gui(gate->context_, 0, std::move(then));
    }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace kavrelo
