#include "app/session_end.h"

namespace kavrelo {

// The toolkit turns the end of a Windows session (WM_ENDSESSION) into its aboutToQuit signal,
// which the main window handles; there is nothing else to watch.
struct SessionEnd::Watch {};

SessionEnd::SessionEnd(std::function<void()>) : watch_(std::make_unique<Watch>()) {}

SessionEnd::~SessionEnd() = default;

}  // namespace kavrelo
