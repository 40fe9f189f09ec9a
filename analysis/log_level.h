#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavrelo {

// The level of a log line; its text names the line's colour tag and is stored with it.
enum class LogLevel : std::uint8_t { Info, Tcp, Udp, Icmp, Arp, Alert };

inline constexpr std::size_t kLogLevelCount = 6;

// "info", "tcp", "udp", "icmp", "arp" or "alert".
std::string_view level_text(LogLevel level) noexcept;

// The level named by a text, or nothing for any other text.
std::optional<LogLevel> level_from_text(std::string_view text) noexcept;

// The log callback: a message and its level. Callers that have no level pass LogLevel::Alert.
// The message is valid only during the call, so that reporting a line costs no allocation:
// the receiver copies what it keeps.
using LogCallback = std::function<void(std::string_view message, LogLevel level)>;

}  // namespace kavrelo
