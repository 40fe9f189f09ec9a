#include "defence/recording_firewall_tool.h"

namespace kavrelo {

ToolOutcome RecordingFirewallTool::add_inbound_block(const std::string& /*rule_name*/,
                                                     const std::string& ip_address) {
  std::lock_guard lock(mutex_);
  blocked_.push_back(ip_address);
  return {true, 0, {}};
}

std::vector<std::string> RecordingFirewallTool::blocked() const {
  std::lock_guard lock(mutex_);
  return blocked_;
}

}  // namespace kavrelo
