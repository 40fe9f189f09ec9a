#pragma once

#include <memory>
#include <string>

#include "defence/tool_outcome.h"

namespace kavrelo {

// The outcome of one block request: a success flag and a message.
struct BlockResult {
  bool success = false;
  std::string message;
};

// The platform difference: netsh on Windows, nft on Linux.
class FirewallTool {
 public:
  virtual ~FirewallTool() = default;
  // Adds an inbound rule named rule_name that blocks the remote address ip_address.
  // The outcome says whether the tool ran and with which exit status.
  virtual ToolOutcome add_inbound_block(const std::string& rule_name,
                                        const std::string& ip_address) = 0;
};

// The firewall tool of the platform this build runs on.
std::unique_ptr<FirewallTool> make_platform_firewall_tool();

// Blocks a remote IPv4 address in the host firewall. No error escapes block_ip.
// Threading: not synchronised; called only from the one feeding thread. block_ip holds that
// thread until the tool ends (the platform tool is killed after kFirewallToolTimeout), so
// the caller must hold no lock the GUI thread waits for.
class FirewallManager {
 public:
  FirewallManager();
  explicit FirewallManager(std::unique_ptr<FirewallTool> tool);
  ~FirewallManager();

  BlockResult block_ip(const std::string& ip_address) noexcept;

 private:
  std::unique_ptr<FirewallTool> tool_;
};

}  // namespace kavrelo
