#pragma once

#include <functional>
#include <memory>

namespace kavrelo {

// Tells the GUI thread that the desktop session is ending, so that Kavrelo can end as "Salir"
// does instead of being cut off with lines still queued. On Linux the session's end reaches a
// program as SIGTERM (logout, shutdown) or SIGHUP (its terminal or session went away); on
// Windows it comes through the toolkit's end-of-session handling instead, so there is nothing
// to watch here.
//
// Threading: construct and destroy on the GUI thread; on_end runs on the GUI thread, from its
// event loop, once per signal received. At most one instance at a time.
class SessionEnd {
 public:
  explicit SessionEnd(std::function<void()> on_end);
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

  struct Watch;  // the platform's part

 private:
  std::unique_ptr<Watch> watch_;
};

}  // namespace kavrelo
