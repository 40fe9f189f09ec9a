#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "defence/firewall_manager.h"
#include "defence/process_runner.h"

namespace kavrelo {

// How long the firewall tool may take before it is killed: it holds the capture thread.
inline constexpr std::chrono::milliseconds kFirewallToolTimeout{10000};

// Builds the argument vector of one block request (netsh_block_command, nft_block_command).
using BlockCommand = std::vector<std::string> (*)(const std::string& rule_name,
                                                  const std::string& ip_address);

// A FirewallTool that runs a command-line firewall tool as a child process.
// The address must be a dotted-quad IPv4 text and the rule name may hold only letters,
// digits, '_', '.' and '-'; anything else is refused without running the tool, since a tool
// such as nft parses its arguments as one command text.
// Threading: safe from any thread if the runner is (the platform runners are); a call
// blocks until the tool ends or its timeout passes.
class CommandFirewallTool : public FirewallTool {
 public:
  CommandFirewallTool(BlockCommand command, std::unique_ptr<ProcessRunner> runner,
                      std::chrono::milliseconds timeout = kFirewallToolTimeout);

  ToolOutcome add_inbound_block(const std::string& rule_name,
                                const std::string& ip_address) override;

 private:
  BlockCommand command_;
  std::unique_ptr<ProcessRunner> runner_;
  std::chrono::milliseconds timeout_;
};

}  // namespace kavrelo
