#include "defence/firewall_manager.h"

#include <exception>
#include <utility>

namespace kavrelo {

FirewallManager::FirewallManager() : FirewallManager(make_platform_firewall_tool()) {}

FirewallManager::FirewallManager(std::unique_ptr<FirewallTool> tool) : tool_(std::move(tool)) {}

FirewallManager::~FirewallManager() = default;

BlockResult FirewallManager::block_ip(const std::string& ip_address) noexcept {
  try {
    const std::string rule_name = "Block_Anomaly_" + ip_address;
    if (!tool_) return {false, "Error: no firewall tool"};
    ToolOutcome outcome = tool_->add_inbound_block(rule_name, ip_address);
    if (!outcome.ran) return {false, "Error: " + outcome.error};
    if (outcome.exit_status == 0) return {true, "IP Bloqueada en Firewall"};
    return {false, "Error al ejecutar Firewall (¿Faltan permisos?)"};
  } catch (const std::exception& e) {
    try {
      return {false, std::string("Error: ") + e.what()};
    } catch (...) {
    }
  } catch (...) {
  }
  return {false, {}};
}

}  // namespace kavrelo
