/*
 * Tells from the process's own token whether it runs elevated; passing the right on to children
 * takes no action here.
 */
#include "defence/child_rights.h"

#include <windows.h>

namespace kavrelo {

void pass_firewall_right_to_children() noexcept {}

bool holds_firewall_right() noexcept {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  // A failed query counts as not elevated.
  return ok && elevation.TokenIsElevated != 0;
}

}  // namespace kavrelo
