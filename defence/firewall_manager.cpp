/*
 * Stands between the program and its firewall tool, turning every outcome into a result with a
 * message to show. Each request checks that a tool exists, forwards the call and runs inside
 * guarded, so an exception from the tool comes back as a failure text or an empty result and never
 * reaches the caller.
 */
#include "defence/firewall_manager.h"

#include <exception>
#include <utility>

namespace kavrelo {

// These base versions answer for a tool that does not override them: reading and removing rules
// fail with a message.
BlockListing FirewallTool::list_blocks() { return {false, "no se pueden leer las reglas", {}}; }

ToolOutcome FirewallTool::remove_block(const BlockRule&) {
  return {false, -1, "no se pueden quitar reglas"};
}

FirewallStatus FirewallTool::check_status() { return {}; }

FirewallManager::FirewallManager() : FirewallManager(make_platform_firewall_tool()) {}

// A null tool is accepted here; each request then returns its own "no firewall tool" answer.
FirewallManager::FirewallManager(std::unique_ptr<FirewallTool> tool) : tool_(std::move(tool)) {}

FirewallManager::~FirewallManager() = default;

namespace {

// Runs fn; any exception becomes "Error: {what}" through fail.
template <typename Fn, typename Fail>
auto guarded(Fn&& fn, Fail&& fail) noexcept -> decltype(fn()) {
  // Building the failure text can itself throw, for instance when memory runs out. The inner try
  // catches that, since an exception leaving a noexcept function would terminate the program.
  try {
    return fn();
  } catch (const std::exception& e) {
    try {
      return fail(std::string("Error: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  // Reached after an exception not derived from std::exception, or when fail threw. The result
  // type must therefore be constructible from empty braces.
  return {};
}

// What a run of the tool that changes a rule came to; done is the message of a success.
BlockResult result_of(const ToolOutcome& outcome, const char* done) {
  // Whether the tool ran is tested first, because the exit status means nothing otherwise; refused
  // requests carry -1 there.
  if (!outcome.ran) return {false, "Error: " + outcome.error};
  if (outcome.exit_status == 0) return {true, done};
  return {false, "Error al ejecutar Firewall (¿Faltan permisos?)"};
}

}  // namespace

BlockResult FirewallManager::block_ip(const std::string& ip_address) noexcept {
  return guarded(
      [&]() -> BlockResult {
        // The name is what later ties a listed rule to its address, so the listing parsers and
        // remove_block expect exactly this form.
        const std::string rule_name = "Block_Anomaly_" + ip_address;
        if (!tool_) return {false, "Error: no firewall tool"};
        return result_of(tool_->add_inbound_block(rule_name, ip_address),
                         "IP Bloqueada en Firewall");
      },
      [](std::string text) { return BlockResult{false, std::move(text)}; });
}

BlockListing FirewallManager::list_blocks() noexcept {
  return guarded(
      [&]() -> BlockListing {
        if (!tool_) return {false, "no firewall tool", {}};
        return tool_->list_blocks();
      },
      [](std::string text) { return BlockListing{false, std::move(text), {}}; });
}

BlockResult FirewallManager::unblock(const BlockRule& rule) noexcept {
  return guarded(
      [&]() -> BlockResult {
        if (!tool_) return {false, "Error: no firewall tool"};
        return result_of(tool_->remove_block(rule), "Regla eliminada del Firewall");
      },
      [](std::string text) { return BlockResult{false, std::move(text)}; });
}

// An exception during the check is reported as Failing, while NoTool here stands for a manager
// without a tool.
FirewallStatus FirewallManager::status() noexcept {
  return guarded(
      [&]() -> FirewallStatus {
        if (!tool_) return {FirewallStatus::State::NoTool, "no firewall tool"};
        return tool_->check_status();
      },
      [](std::string text) { return FirewallStatus{FirewallStatus::State::Failing, std::move(text)}; });
}

}  // namespace kavrelo
