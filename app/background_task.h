#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace kavrelo {

// What a background task may still reach of the GUI object that started it. The owner
// closes it (in its destructor) before it goes; a task finishing later is then dropped.
class TaskGate {
 public:
  explicit TaskGate(QObject* context) : context_(context) {}
  void close();

 private:
  friend void run_in_background(const std::shared_ptr<TaskGate>& gate,
                                std::function<std::function<void()>()> work);
  std::mutex mutex_;
  QObject* context_;  // guarded by mutex_; nullptr once closed
};

// Runs work on a thread of its own, then what work returned on the GUI thread of the gate's
// context, unless the gate was closed meanwhile. For blocking work (child processes) that
// must not run on the GUI thread. The thread is born in the calling thread's network
// namespace. When no thread can be made, work runs nowhere and nothing is posted.
// Threading: call from the GUI thread.
void run_in_background(const std::shared_ptr<TaskGate>& gate,
                       std::function<std::function<void()>()> work);

}  // namespace kavrelo
