#pragma once

#include <string>
#include <vector>

namespace kavrelo {

// The argument vectors (program first) that add an inbound rule blocking one remote
// address. Both are plain text work, built on every platform; the caller checks the address
// and rule name first (CommandFirewallTool).

// Windows Defender Firewall: netsh advfirewall firewall add rule name=… dir=in
// action=block remoteip=…; every other property keeps netsh's default.
std::vector<std::string> netsh_block_command(const std::string& rule_name,
                                             const std::string& ip_address);

// nftables: one nft run that creates the table "inet kavrelo" and its input chain when
// missing (both "add" commands leave existing ones as they are) and appends a rule that
// drops packets from the address, with the rule name as its comment. nft joins its
// arguments into one command text, so the ";" items separate the three commands.
std::vector<std::string> nft_block_command(const std::string& rule_name,
                                           const std::string& ip_address);

}  // namespace kavrelo
