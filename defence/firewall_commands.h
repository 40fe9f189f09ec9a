#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "defence/firewall_manager.h"

namespace kavrelo {

// The argument vectors (program first) of each firewall request, and how to read the
// tool's listing of our rules. Plain text work, built on every platform; the caller checks
// addresses, rule names and handles first (CommandFirewallTool).
struct FirewallDialect {
  // Adds the inbound rule that blocks the remote address.
  std::vector<std::string> (*block)(const std::string& rule_name, const std::string& ip_address);
  // A command that ends with status 0 exactly when a rule of that name exists; nullptr when
  // the listing tells instead.
  std::vector<std::string> (*exists)(const std::string& rule_name);
  // Lists the rules; parse_listing reads what it printed.
  std::vector<std::string> (*list)();
  BlockListing (*parse_listing)(int exit_status, std::string_view output);
  // Removes exactly one rule.
  std::vector<std::string> (*remove)(const BlockRule& rule);
  // A read-only command whose success shows that the tool runs with the rights it needs;
  // nullptr when the platform checks the rights itself.
  std::vector<std::string> (*probe)();
};

// Windows Defender Firewall: netsh advfirewall firewall add rule name=… dir=in
// action=block remoteip=…; every other property keeps netsh's default.
std::vector<std::string> netsh_block_command(const std::string& rule_name,
                                             const std::string& ip_address);
const FirewallDialect& netsh_dialect();

// nftables: one nft run that creates the table "inet kavrelo" and its input chain when
// missing (both "add" commands leave existing ones as they are) and appends a rule that
// drops packets from the address, with the rule name as its comment. nft joins its
// arguments into one command text, so the ";" items separate the three commands.
std::vector<std::string> nft_block_command(const std::string& rule_name,
                                           const std::string& ip_address);
const FirewallDialect& nft_dialect();

// The readers of the two listings, exposed for tests.
BlockListing nft_parse_listing(int exit_status, std::string_view output);
BlockListing netsh_parse_listing(int exit_status, std::string_view output);

}  // namespace kavrelo
