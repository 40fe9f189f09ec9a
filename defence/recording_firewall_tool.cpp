/*
 * Keeps a log of block requests and a list of current rules under one mutex. Adding may change
 * both, while removing changes only the rules, so the log still holds addresses unblocked since.
 */
#include "defence/recording_firewall_tool.h"

#include <algorithm>

namespace kavrelo {

ToolOutcome RecordingFirewallTool::add_inbound_block(const std::string& rule_name,
                                                     const std::string& ip_address) {
  std::lock_guard lock(mutex_);
  // Logged before the name check: a repeated request appears twice here but makes one rule.
  blocked_.push_back(ip_address);
  const auto same = [&](const BlockRule& r) { return r.name == rule_name; };
  if (std::none_of(rules_.begin(), rules_.end(), same)) {
    rules_.push_back({rule_name, ip_address, std::to_string(rules_.size() + 1)});
  }
  return {true, 0, {}};
}

BlockListing RecordingFirewallTool::list_blocks() {
  std::lock_guard lock(mutex_);
  return {true, {}, rules_};
}

ToolOutcome RecordingFirewallTool::remove_block(const BlockRule& rule) {
  std::lock_guard lock(mutex_);
  // Name, ip and handle must all match; otherwise the outcome is a run with exit status 1.
  const auto it = std::find(rules_.begin(), rules_.end(), rule);
  if (it == rules_.end()) return {true, 1, {}};
  rules_.erase(it);
  return {true, 0, {}};
}

std::vector<std::string> RecordingFirewallTool::blocked() const {
  std::lock_guard lock(mutex_);
  return blocked_;
}

}  // namespace kavrelo
