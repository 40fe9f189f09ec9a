#pragma once

#include <functional>

class QObject;

namespace kavrelo {

// Runs fn once on the thread of context (the GUI thread) after delay_ms milliseconds, 0 meaning
// the next turn of its event loop. Callable from any thread; never blocks and never runs fn on
// the calling thread. Callbacks posted with the same delay run in the order posted. When
// context is destroyed first, fn is dropped.
void post_to_gui(QObject* context, int delay_ms, std::function<void()> fn);

}  // namespace kavrelo
