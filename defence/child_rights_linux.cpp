/*
 * Reads the calling thread's capability sets with the raw capget call, either to tell whether
 * CAP_NET_ADMIN is held or to raise it, first to inheritable and then to ambient.
 */
#include "defence/child_rights.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kavrelo {

namespace {

// Version 3 of the call splits each set into two 32-bit words. CAP_NET_ADMIN is 12, which gives
// word 0 and mask 0x1000.
constexpr unsigned kWord = CAP_NET_ADMIN / 32;
constexpr unsigned kBit = 1U << (CAP_NET_ADMIN % 32);

bool read_caps(__user_cap_header_struct& header, __user_cap_data_struct (&data)[2]) {
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;  // the calling thread
  return syscall(SYS_capget, &header, data) == 0;
}

}  // namespace

void pass_firewall_right_to_children() noexcept {
  __user_cap_header_struct header{};
  __user_cap_data_struct data[2]{};
  if (!read_caps(header, data) || (data[kWord].permitted & kBit) == 0) return;
  // The kernel raises an ambient capability only when it is both permitted and inheritable, so
  // this step must come before the prctl.
  if ((data[kWord].inheritable & kBit) == 0) {
    data[kWord].inheritable |= kBit;
    if (syscall(SYS_capset, &header, data) != 0) return;
  }
  // An ambient capability survives the exec of a program that has no file capabilities.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
}

bool holds_firewall_right() noexcept {
  __user_cap_header_struct header{};
  __user_cap_data_struct data[2]{};
  if (!read_caps(header, data)) return false;
  return ((data[kWord].effective | data[kWord].permitted) & kBit) != 0;
}

}  // namespace kavrelo
