#include "defence/command_firewall_tool.h"

#include <algorithm>
#include <utility>

#include "defence/ipv4_text.h"

namespace kavrelo {

namespace {

bool is_plain_rule_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-';
  });
}

}  // namespace

CommandFirewallTool::CommandFirewallTool(BlockCommand command,
                                         std::unique_ptr<ProcessRunner> runner,
                                         std::chrono::milliseconds timeout)
    : command_(command), runner_(std::move(runner)), timeout_(timeout) {}

ToolOutcome CommandFirewallTool::add_inbound_block(const std::string& rule_name,
                                                   const std::string& ip_address) {
  if (!is_dotted_quad(ip_address)) {
    return {false, -1, "dirección IPv4 no válida: '" + ip_address + "'"};
  }
  if (!is_plain_rule_name(rule_name)) {
    return {false, -1, "nombre de regla no válido: '" + rule_name + "'"};
  }
  if (!runner_ || command_ == nullptr) return {false, -1, "no hay herramienta de cortafuegos"};
  return runner_->run(command_(rule_name, ip_address), timeout_);
}

}  // namespace kavrelo
