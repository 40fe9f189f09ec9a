#pragma once

#include <string>

namespace kavrelo {

// Makes sure libpcap can be called: empty when it can, else why not (to be shown as the
// capture's error). Call it before the first libpcap call of a capture.
// The platform difference: on Linux libpcap is linked as usual and this always succeeds; on
// Windows wpcap.dll is delay-loaded from Npcap's folder, so a machine without Npcap still
// starts the program and the capture fails with this text instead.
// Threading: safe from any thread; a success is kept, a failure is tried again next time.
std::string load_pcap_library();

}  // namespace kavrelo
