/*
 * Puts together the netsh tool from its dialect, the process runner, the time limit and a status
 * check.
 */
#include <memory>

#include "defence/child_rights.h"
#include "defence/command_firewall_tool.h"
#include "defence/firewall_commands.h"

namespace kavrelo {

std::unique_ptr<FirewallTool> make_platform_firewall_tool() {
  return std::make_unique<CommandFirewallTool>(
      netsh_dialect(), make_platform_process_runner(), kFirewallToolTimeout, []() {
        // A default FirewallStatus is Ready, so only a missing right is reported here.
        if (holds_firewall_right()) return FirewallStatus{};
        return FirewallStatus{FirewallStatus::State::NoRights,
                              "Kavrelo no se ejecuta como Administrador"};
      });
}

}  // namespace kavrelo
