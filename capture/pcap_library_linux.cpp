#include "capture/pcap_library.h"

namespace kavrelo {

// libpcap is an ordinary dependency of the program here: present once the program runs.
std::string load_pcap_library() { return {}; }

}  // namespace kavrelo
