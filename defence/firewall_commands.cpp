#include "defence/firewall_commands.h"

namespace kavrelo {

std::vector<std::string> netsh_block_command(const std::string& rule_name,
                                             const std::string& ip_address) {
  return {"netsh",   "advfirewall", "firewall",     "add",
          "rule",    "name=" + rule_name, "dir=in", "action=block",
          "remoteip=" + ip_address};
}

std::vector<std::string> nft_block_command(const std::string& rule_name,
                                           const std::string& ip_address) {
  return {"nft",
          "add", "table", "inet", "kavrelo", ";",
          "add", "chain", "inet", "kavrelo", "input",
          "{", "type", "filter", "hook", "input", "priority", "0", ";", "policy", "accept", ";", "}",
          ";",
          "add", "rule", "inet", "kavrelo", "input",
          "ip", "saddr", ip_address, "drop", "comment", "\"" + rule_name + "\""};
}

}  // namespace kavrelo
