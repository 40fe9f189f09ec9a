// wpcap.dll is delay-loaded from Npcap's folder: once load_pcap_library has found it, every
// libpcap call binds to it through the import library made from wpcap.def. Needs a wpcap.dll
// (Npcap, or Wine's own); no device is opened.
#include <gtest/gtest.h>

#include <string>

#include "capture/pcap_handle.h"
#include "capture/pcap_library.h"

namespace kavrelo {
namespace {

TEST(PcapLibraryWindowsTest, LoadsAndBindsTheCallsWeMake) {
  ASSERT_EQ(load_pcap_library(), "");
  EXPECT_EQ(load_pcap_library(), "") << "a success is kept";
  EXPECT_STRNE(pcap_statustostr(PCAP_ERROR_NO_SUCH_DEVICE), "");

  // A device that does not exist: opened and activated, it fails with libpcap's reason.
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle handle(pcap_create("\\Device\\NPF_{00000000-0000-0000-0000-00000000kavr}", errbuf));
  if (handle) {
    pcap_set_snaplen(handle.get(), 65535);
    pcap_set_timeout(handle.get(), 100);
    EXPECT_LT(pcap_activate(handle.get()), 0);
    EXPECT_STRNE(pcap_geterr(handle.get()), "");
  } else {
    EXPECT_STRNE(errbuf, "");
  }
}

}  // namespace
}  // namespace kavrelo
