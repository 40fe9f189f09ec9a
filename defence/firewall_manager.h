#pragma once

#include <memory>
#include <string>
#include <vector>

#include "defence/tool_outcome.h"

namespace kavrelo {

// The outcome of one block or unblock request: a success flag and a message.
struct BlockResult {
  bool success = false;
  std::string message;
};

// One of our block rules as the firewall holds it now.
struct BlockRule {
  std::string name;    // "Block_Anomaly_{ip}"
  std::string ip;      // the blocked address
  std::string handle;  // what the tool needs to remove exactly this rule (nft: its handle)
  bool operator==(const BlockRule&) const = default;
};

// The block rules found in the firewall, or why they could not be read.
struct BlockListing {
  bool ok = false;
  std::string error;
  std::vector<BlockRule> rules;
};

// Whether blocking can work here, found without changing any rule.
struct FirewallStatus {
  enum class State { Ready, NoTool, NoRights, Failing };
  State state = State::Ready;
  std::string detail;  // why, when not Ready
  bool ready() const { return state == State::Ready; }
};

// The platform difference: netsh on Windows, nft on Linux.
class FirewallTool {
 public:
  virtual ~FirewallTool() = default;
  // Adds an inbound rule named rule_name that blocks the remote address ip_address, unless
  // a rule of that name exists already (then it succeeds without adding one).
  // The outcome says whether the tool ran and with which exit status.
  virtual ToolOutcome add_inbound_block(const std::string& rule_name,
                                        const std::string& ip_address) = 0;
  // Our block rules as they are in the firewall now.
  virtual BlockListing list_blocks();
  // Removes exactly that rule.
  virtual ToolOutcome remove_block(const BlockRule& rule);
  // Checks, without changing anything, whether add_inbound_block can work.
  virtual FirewallStatus check_status();
};

// The firewall tool of the platform this build runs on.
std::unique_ptr<FirewallTool> make_platform_firewall_tool();

// Blocks a remote IPv4 address in the host firewall, lists and removes the rules it added.
// No error escapes any operation.
// Threading: not synchronised beyond what the tool offers (the platform tools are safe from
// any thread). Every operation holds its thread until the tool ends (the platform tool is
// killed after kFirewallToolTimeout), so callers must hold no lock the GUI thread waits
// for and must not call it on the GUI thread.
class FirewallManager {
 public:
  FirewallManager();
  explicit FirewallManager(std::unique_ptr<FirewallTool> tool);
  ~FirewallManager();

  BlockResult block_ip(const std::string& ip_address) noexcept;
  BlockListing list_blocks() noexcept;
  BlockResult unblock(const BlockRule& rule) noexcept;
  FirewallStatus status() noexcept;

 private:
  std::unique_ptr<FirewallTool> tool_;
};

}  // namespace kavrelo
