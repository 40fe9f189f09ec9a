/*
 * Turns block, list, remove and status requests into runs of a command-line tool. The dialect
 * supplies the argument vectors and reads the listing, while the runner executes them under one
 * shared timeout. Requests that change rules check their text before anything runs. A command that
 * could not be run is reported with the runner's error, separately from one that ran and ended
 * with a non-zero status.
 */
#include "defence/command_firewall_tool.h"

#include <algorithm>
#include <utility>

#include "defence/ipv4_text.h"

namespace kavrelo {

namespace {

// Leaves out quotes, spaces and semicolons, which could end the quoted nft comment or begin
// another command. The explicit ranges keep the result independent of the locale.
bool is_plain_rule_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-';
  });
}

}  // namespace

// Only a reference to the dialect is kept, so it must outlive this object, as the static ones from
// nft_dialect and netsh_dialect do.
CommandFirewallTool::CommandFirewallTool(const FirewallDialect& dialect,
                                         std::unique_ptr<ProcessRunner> runner,
                                         std::chrono::milliseconds timeout,
                                         std::function<FirewallStatus()> rights)
    : dialect_(dialect), runner_(std::move(runner)), timeout_(timeout), rights_(std::move(rights)) {}

ToolOutcome CommandFirewallTool::add_inbound_block(const std::string& rule_name,
                                                   const std::string& ip_address) {
  if (!is_dotted_quad(ip_address)) {
    return {false, -1, "dirección IPv4 no válida: '" + ip_address + "'"};
  }
  if (!is_plain_rule_name(rule_name)) {
    return {false, -1, "nombre de regla no válido: '" + rule_name + "'"};
  }
  if (!runner_) return {false, -1, "no hay herramienta de cortafuegos"};
  // A rule of that name already blocks the address: a second one would only pile up.
  if (dialect_.exists != nullptr) {
    // Status 0 means the rule is there, and that outcome then serves as the success result. Any
    // other status goes on to add the rule.
    const ToolOutcome found = runner_->run(dialect_.exists(rule_name), timeout_);
    if (!found.ran) return found;
    if (found.exit_status == 0) return found;
  } else {
    std::string output;
    const ToolOutcome listed = runner_->run_for_output(dialect_.list(), timeout_, output);
    if (!listed.ran) return listed;
    const BlockListing listing = dialect_.parse_listing(listed.exit_status, output);
    const auto same = [&](const BlockRule& r) { return r.name == rule_name; };
    // A listing that can't be read does not stop the block; the rule is then added without the
    // duplicate check. With nft, a missing table parses as a good but empty listing, so the first
    // block reaches the command that creates the table.
    if (listing.ok && std::any_of(listing.rules.begin(), listing.rules.end(), same)) {
      return {true, 0, {}};
    }
  }
  return runner_->run(dialect_.block(rule_name, ip_address), timeout_);
}

BlockListing CommandFirewallTool::list_blocks() {
  if (!runner_) return {false, "no hay herramienta de cortafuegos", {}};
  std::string output;
  const ToolOutcome listed = runner_->run_for_output(dialect_.list(), timeout_, output);
  if (!listed.ran) return {false, listed.error, {}};
  return dialect_.parse_listing(listed.exit_status, output);
}

ToolOutcome CommandFirewallTool::remove_block(const BlockRule& rule) {
  if (!is_dotted_quad(rule.ip) || rule.name != "Block_Anomaly_" + rule.ip) {
    return {false, -1, "regla no válida: '" + rule.name + "'"};
  }
  if (!is_plain_rule_name(rule.handle)) return {false, -1, "regla no válida: '" + rule.handle + "'"};
  if (!runner_) return {false, -1, "no hay herramienta de cortafuegos"};
  return runner_->run(dialect_.remove(rule), timeout_);
}

FirewallStatus CommandFirewallTool::check_status() {
  if (!runner_) return {FirewallStatus::State::NoTool, "no hay herramienta de cortafuegos"};
  if (rights_) {
    // The rights check goes first, so a lack of rights is reported without starting a process.
    FirewallStatus rights = rights_();
    if (!rights.ready()) return rights;
  }
  std::string output;
  // Without a probe of its own, any run of the listing shows that the tool is there.
  const ToolOutcome outcome = dialect_.probe != nullptr
                                  ? runner_->run_for_output(dialect_.probe(), timeout_, output)
                                  : runner_->run(dialect_.list(), timeout_);
  if (!outcome.ran) {
    return {outcome.missing ? FirewallStatus::State::NoTool : FirewallStatus::State::Failing,
            outcome.error};
  }
  // Only a probe's exit status is taken as a sign of missing rights; a plain listing may end with
  // any status. The detail is the first non-blank line, so "\nError: x\ny" gives "Error: x".
  if (dialect_.probe != nullptr && outcome.exit_status != 0) {
    const std::size_t start = output.find_first_not_of(" \t\r\n");
    std::string detail = start == std::string::npos ? "" : output.substr(start);
    detail = detail.substr(0, detail.find_first_of("\r\n"));
    return {FirewallStatus::State::NoRights, detail};
  }
  return {};
}

}  // namespace kavrelo
