#include <memory>

#include "defence/command_firewall_tool.h"
#include "defence/firewall_commands.h"

namespace kavrelo {

std::unique_ptr<FirewallTool> make_platform_firewall_tool() {
  return std::make_unique<CommandFirewallTool>(&nft_block_command,
                                               make_platform_process_runner());
}

}  // namespace kavrelo
