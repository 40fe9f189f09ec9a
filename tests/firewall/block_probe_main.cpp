// kavrelo_block_probe status|block|unblock ADDRESS: the platform firewall blocker from the
// command line, for tests that run it under other users and rights.
#include <cstdio>
#include <string>

#include "defence/firewall_manager.h"

int main(int argc, char** argv) {
  // The address is required for every verb, even for status, which doesn't use it.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s status|block|unblock ADDRESS\n", argv[0]);
    return 2;
  }
  const std::string verb = argv[1], address = argv[2];
  kavrelo::FirewallManager manager;
  if (verb == "status") {
    const kavrelo::FirewallStatus status = manager.status();
    std::printf("%s\n", status.ready() ? "ready" : status.detail.c_str());
    return status.ready() ? 0 : 1;
  }
  if (verb == "block") {
    const kavrelo::BlockResult result = manager.block_ip(address);
    std::printf("%s\n", result.message.c_str());
    return result.success ? 0 : 1;
  }
  if (verb == "unblock") {
    const kavrelo::BlockListing listing = manager.list_blocks();
    if (!listing.ok) {
      std::printf("%s\n", listing.error.c_str());
      return 1;
    }
    // unblock needs the handle as well as the address, so the rules come from a fresh listing. All
    // rules for the address are removed, and the first failure ends the loop with the earlier
    // removals left in place.
    for (const kavrelo::BlockRule& rule : listing.rules) {
      if (rule.ip != address) continue;
      const kavrelo::BlockResult result = manager.unblock(rule);
      std::printf("%s\n", result.message.c_str());
      if (!result.success) return 1;
    }
    // An address with no rule also ends here, with exit status 0 and nothing printed.
    return 0;
  }
  return 2;
}
