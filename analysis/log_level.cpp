/*
 * Maps levels to texts and back through one table indexed by the enumerator's value, so kTexts
 * must keep the order of LogLevel.
 */
#include "analysis/log_level.h"

#include <array>

namespace kavrelo {

namespace {
constexpr std::array<std::string_view, kLogLevelCount> kTexts = {"info", "tcp",  "udp",
                                                                 "icmp", "arp", "alert"};
}

std::string_view level_text(LogLevel level) noexcept {
  return kTexts[static_cast<std::size_t>(level)];
}

std::optional<LogLevel> level_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    // The match is exact and case-sensitive: "udp" gives Udp, "UDP" gives nothing.
    if (kTexts[i] == text) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

}  // namespace kavrelo
