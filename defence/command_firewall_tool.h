#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "defence/firewall_commands.h"
#include "defence/firewall_manager.h"
#include "defence/process_runner.h"

namespace kavrelo {

// How long the firewall tool may take before it is killed: it holds the capture thread.
inline constexpr std::chrono::milliseconds kFirewallToolTimeout{10000};

// A FirewallTool that runs a command-line firewall tool (nft, netsh) as a child process.
// The address must be a dotted-quad IPv4 text, the rule name may hold only letters, digits,
// '_', '.' and '-', and a handle only digits (netsh: the rule name); anything else is
// refused without running the tool, since a tool such as nft parses its arguments as one
// command text.
// A block is idempotent: when a rule of that name exists, it succeeds without adding one.
// Threading: safe from any thread if the runner and the rights check are (the platform
// ones are); a call blocks until the tool ends or its timeout passes.
class CommandFirewallTool : public FirewallTool {
 public:
  // rights: the platform's own check of the right to change the firewall, for dialects
  // without a probe command; empty means no check of its own.
  CommandFirewallTool(const FirewallDialect& dialect, std::unique_ptr<ProcessRunner> runner,
                      std::chrono::milliseconds timeout = kFirewallToolTimeout,
                      std::function<FirewallStatus()> rights = {});

  ToolOutcome add_inbound_block(const std::string& rule_name,
                                const std::string& ip_address) override;
  BlockListing list_blocks() override;
  ToolOutcome remove_block(const BlockRule& rule) override;
  FirewallStatus check_status() override;

 private:
  const FirewallDialect& dialect_;
  std::unique_ptr<ProcessRunner> runner_;
  std::chrono::milliseconds timeout_;
  std::function<FirewallStatus()> rights_;
};

}  // namespace kavrelo
