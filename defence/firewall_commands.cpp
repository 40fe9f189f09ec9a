/*
 * Builds the nft and netsh argument vectors and picks out of the tools' listings the rules named
 * Block_Anomaly_ plus an IPv4 address. Each dialect table ties the functions of one tool together.
 * Listing and removal depend on each other: the nft parser stores the handle number that
 * nft_remove deletes by, whereas netsh removes by name. The command builders insert their
 * arguments unchecked.
 */
#include "defence/firewall_commands.h"

#include <algorithm>

#include "defence/ipv4_text.h"

namespace kavrelo {

namespace {

// Must stay equal to the prefix written out in FirewallManager::block_ip,
// CommandFirewallTool::remove_block and nft_parse_listing, or existing rules are no longer
// recognised.
constexpr std::string_view kRulePrefix = "Block_Anomaly_";

// Output that is empty or only whitespace gives a fixed text, so a failed listing still carries an
// error message.
std::string first_line(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return "sin salida";
  text = text.substr(start);
  return std::string(text.substr(0, text.find_first_of("\r\n")));
}

// "Block_Anomaly_" and a dotted quad starting at text[at], or an empty rule.
BlockRule rule_at(std::string_view text, std::size_t at) {
  std::size_t end = at + kRulePrefix.size();
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
  BlockRule rule;
  const std::string_view ip = text.substr(at + kRulePrefix.size(), end - at - kRulePrefix.size());
  if (!is_dotted_quad(ip)) return rule;
  rule.name = std::string(text.substr(at, end - at));
  rule.ip = std::string(ip);
  return rule;
}

// --- nftables

std::vector<std::string> nft_list() { return {"nft", "-a", "list", "chain", "inet", "kavrelo", "input"}; }

// nft deletes a rule by its handle; the comment that carries our name is no key for it.
std::vector<std::string> nft_remove(const BlockRule& rule) {
  return {"nft", "delete", "rule", "inet", "kavrelo", "input", "handle", rule.handle};
}

std::vector<std::string> nft_probe() { return {"nft", "list", "tables"}; }

// --- netsh

std::vector<std::string> netsh_exists(const std::string& rule_name) {
  return {"netsh", "advfirewall", "firewall", "show", "rule", "name=" + rule_name};
}

std::vector<std::string> netsh_list() {
  return {"netsh", "advfirewall", "firewall", "show", "rule", "name=all", "dir=in"};
}

std::vector<std::string> netsh_remove(const BlockRule& rule) {
  return {"netsh", "advfirewall", "firewall", "delete", "rule", "name=" + rule.name};
}

}  // namespace

std::vector<std::string> netsh_block_command(const std::string& rule_name,
                                             const std::string& ip_address) {
  return {"netsh",   "advfirewall", "firewall",     "add",
          "rule",    "name=" + rule_name, "dir=in", "action=block",
          "remoteip=" + ip_address};
}

std::vector<std::string> nft_block_command(const std::string& rule_name,
                                           const std::string& ip_address) {
  // The quotes around the name are part of nft's syntax and must be inside the argument; the
  // listing parser also uses them to find where the name ends. The accept policy lets packets that
  // match no drop rule pass this chain.
  return {"nft",
          "add", "table", "inet", "kavrelo", ";",
          "add", "chain", "inet", "kavrelo", "input",
          "{", "type", "filter", "hook", "input", "priority", "0", ";", "policy", "accept", ";", "}",
          ";",
          "add", "rule", "inet", "kavrelo", "input",
          "ip", "saddr", ip_address, "drop", "comment", "\"" + rule_name + "\""};
}

// nft -a prints each rule on one line, e.g.
//   ip saddr 203.0.113.7 drop comment "Block_Anomaly_203.0.113.7" # handle 4
// A missing table or chain means no rule of ours.
BlockListing nft_parse_listing(int exit_status, std::string_view output) {
  BlockListing listing;
  if (exit_status != 0) {
    if (output.find("No such file or directory") != std::string_view::npos) {
      listing.ok = true;
      return listing;
    }
    listing.error = first_line(output);
    return listing;
  }
  listing.ok = true;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    // For a last line without a newline this becomes size + 1, which ends the loop.
    start = end + 1;
    const std::size_t comment = line.find("comment \"Block_Anomaly_");
    // nft prints the handle at the end of the line, hence the search from the back. The chain's
    // own header line may have a handle too, but it has no such comment and is skipped.
    const std::size_t handle = line.rfind("# handle ");
    if (comment == std::string_view::npos || handle == std::string_view::npos) continue;
    // The 9 is the length of the word comment, a space and the opening quote, so rule_at starts at
    // the prefix. The 9 added to handle below is the length of "# handle ".
    BlockRule rule = rule_at(line, comment + 9);
    if (rule.name.empty() || comment + 9 + rule.name.size() >= line.size() ||
        line[comment + 9 + rule.name.size()] != '"') {
      continue;
    }
    std::string_view digits = line.substr(handle + 9);
    while (!digits.empty() && (digits.back() == '\r' || digits.back() == ' ')) digits.remove_suffix(1);
    // The handle goes back into an nft command on removal, so only one to ten digits are accepted.
    // A line ending in "# handle 4\r" has been trimmed to "4" by now.
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    rule.handle = std::string(digits);
    listing.rules.push_back(std::move(rule));
  }
  return listing;
}

// netsh's listing is in the language of the system; only the rule names are read, each
// once, since rules of one name are shown and removed together.
BlockListing netsh_parse_listing(int exit_status, std::string_view output) {
  BlockListing listing;
  if (exit_status != 0) {
    listing.error = first_line(output);
    return listing;
  }
  listing.ok = true;
  for (std::size_t at = output.find(kRulePrefix); at != std::string_view::npos;
       at = output.find(kRulePrefix, at + 1)) {
    BlockRule rule = rule_at(output, at);
    if (rule.name.empty()) continue;
    const auto same = [&](const BlockRule& r) { return r.name == rule.name; };
    if (std::none_of(listing.rules.begin(), listing.rules.end(), same)) {
      // netsh has no rule numbers, so the name fills the handle; an empty one would be refused by
      // CommandFirewallTool::remove_block.
      rule.handle = rule.name;
      listing.rules.push_back(std::move(rule));
    }
  }
  return listing;
}

const FirewallDialect& nft_dialect() {
  // The null second entry makes CommandFirewallTool look for an existing rule in the parsed
  // listing. The order of the entries must follow the fields of FirewallDialect.
  static const FirewallDialect dialect{&nft_block_command, nullptr,   &nft_list,
                                       &nft_parse_listing, &nft_remove, &nft_probe};
  return dialect;
}

const FirewallDialect& netsh_dialect() {
  // With no probe, check_status relies on the rights function, if one was given, and on whether
  // the listing command can be run.
  static const FirewallDialect dialect{&netsh_block_command, &netsh_exists, &netsh_list,
                                       &netsh_parse_listing, &netsh_remove, nullptr};
  return dialect;
}

}  // namespace kavrelo
