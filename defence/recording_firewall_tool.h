#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "defence/firewall_manager.h"

namespace kavrelo {

// A firewall tool that touches no firewall: it records each request, keeps the rules it was
// asked for as its listing, and reports success. Used by the replay tool and by tests.
// Threading: safe from any thread.
class RecordingFirewallTool : public FirewallTool {
 public:
  ToolOutcome add_inbound_block(const std::string& rule_name,
                                const std::string& ip_address) override;
  BlockListing list_blocks() override;
  ToolOutcome remove_block(const BlockRule& rule) override;

  std::vector<std::string> blocked() const;  // the addresses of every block call, in order

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> blocked_;
  std::vector<BlockRule> rules_;
};

}  // namespace kavrelo
