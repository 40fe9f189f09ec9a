#pragma once

#include <string>

namespace kavrelo {

// The name, as libpcap knows it, of the interface that carries the IPv4 default route of the
// calling thread's network stack; empty when there is none or the platform cannot tell.
// The platform difference: default_route_linux.cpp reads the thread's routing table,
// default_route_windows.cpp asks the IP helper and maps the adapter to its Npcap device name.
std::string default_route_interface();

// The default capture interface, or why there is none.
struct InterfaceChoice {
  std::string name;   // empty when none was found
  std::string error;  // set when name is empty
};

// The default route's interface, else the first libpcap device that is up, running, not a
// loopback and not a pseudo-device such as "any". Threading: safe from any thread; the route
// is that of the calling thread's network namespace.
InterfaceChoice default_capture_interface();

}  // namespace kavrelo
