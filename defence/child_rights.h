#pragma once

namespace kavrelo {

// Lets child processes that the calling thread starts from now on inherit the right to
// change the firewall, when this process holds it as a permitted capability (a binary given
// cap_net_admin with setcap, not run as root): on Linux, CAP_NET_ADMIN is raised into the
// thread's inheritable and ambient sets. Nothing else is passed on; no other right is raised.
// Does nothing where the platform has no such notion or the right is not held.
// Threading: capabilities belong to a thread; call it on the thread that starts the child.
void pass_firewall_right_to_children() noexcept;

// True when the process may change the firewall, as far as the platform tells without
// trying: Linux, CAP_NET_ADMIN effective or permitted; Windows, an elevated process.
bool holds_firewall_right() noexcept;

}  // namespace kavrelo
