#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventlog/log_lines.h"

namespace kavrelo {
namespace {

TEST(LogLinesTest, RoundTripsEveryKindOfLine) {
  struct Line {
    std::string timestamp;
    std::string level;  // known levels are appended by value, others by text
    std::string message;
  };
  const std::vector<Line> lines = {
      {"2024-05-01 10:00:00", "tcp", "10.0.0.1 -> 10.0.0.2 | Puerto TCP: 1->2 Banderas: S"},
      {"2024-05-01 10:00:00", "alert", ""},
      {"2024-05-01 10:00:01", "info", std::string("nul\0byte", 8)},
      {"2024-05-01 10:00:01", "debug", "a level from another program"},
      {"2024-05-01 10:00:01", "", "an empty level"},
      {"2024-05-01 10:00:02", "udp", std::string(3 << 20, 'L')},  // larger than a chunk
      {"", "arp", "an empty timestamp"},
      {"2024-05-01 10:00:02", "icmp", "Tráfico 🔥"},
      {"2024-05-01 10:00:02", "debug", "the same foreign level again"},
  };
  LogLines store;
  std::vector<LineView> early;
  for (const Line& l : lines) {
    if (const auto level = level_from_text(l.level); level && l.level != "info") {
      store.append(l.timestamp, *level, l.message);
    } else {
      store.append(l.timestamp, l.level, l.message);
    }
    early.push_back(store[store.size() - 1]);
  }
  // Enough further lines to fill several chunks and record blocks.
  for (int i = 0; i < 100000; ++i) {
    store.append("2024-05-01 10:00:03", LogLevel::Tcp, "filler " + std::to_string(i));
  }
  ASSERT_EQ(store.size(), lines.size() + 100000);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const LineView v = store[i];
    EXPECT_EQ(v.timestamp, lines[i].timestamp);
    EXPECT_EQ(v.level_text, lines[i].level);
    EXPECT_EQ(v.level, level_from_text(lines[i].level));
    EXPECT_EQ(v.message, lines[i].message);
    // Earlier views stay valid: nothing moves.
    EXPECT_EQ(early[i].message.data(), v.message.data());
  }
  EXPECT_EQ(store[lines.size() + 99999].message, "filler 99999");
  EXPECT_EQ(store[lines.size() + 99999].level, LogLevel::Tcp);
}

TEST(LogLinesTest, PacketLinesCostLittleMoreThanTheirText) {
  LogLines store;
  const std::string message = "192.168.1.5 -> 192.0.2.53 | Puerto UDP: 53124->53";  // 50 bytes
  constexpr std::size_t kLines = 300000;
  for (std::size_t i = 0; i < kLines; ++i) {
    // A new second every 500 lines.
    const std::string stamp = "2024-05-01 10:" + std::to_string(10 + (i / 500) / 60 % 50) + ":" +
                              std::to_string(10 + (i / 500) % 50);
    store.append(stamp, LogLevel::Udp, message);
  }
  const double per_line = double(store.memory_bytes()) / kLines;
  // The text plus a small record; a per-line string object would be at least 32 more.
  EXPECT_LT(per_line, double(message.size()) + 32) << per_line;
  EXPECT_GE(per_line, double(message.size()));
}

TEST(LogLinesTest, ReleasingTheFrontGivesMemoryBackAndKeepsTheRest) {
  LogLines store;
  const auto text = [](std::size_t i) { return "line " + std::to_string(i) + std::string(60, '.'); };
  const auto stamp = [](std::size_t i) {
    return "2024-05-01 10:" + std::to_string(10 + i / 60000) + ":00";  // a new one now and then
  };
  constexpr std::size_t kLines = 300000;
  for (std::size_t i = 0; i < kLines; ++i) store.append(stamp(i), LogLevel::Udp, text(i));
  const std::size_t full = store.memory_bytes();

  std::size_t released = 0;
  while (store.next_release_point() < kLines * 9 / 10) {
    released = store.next_release_point();
    store.release_front(released);
  }
  ASSERT_GT(released, 0u);
  EXPECT_EQ(store.resident_from(), released);
  EXPECT_FALSE(store.resident(released - 1));
  EXPECT_TRUE(store.resident(released));
  EXPECT_LT(store.memory_bytes(), full / 2);  // with the few buffers kept for reuse
  EXPECT_EQ(store.size(), kLines);  // indices stay
  // Appends go on after a release, also with the timestamp of the line before.
  for (std::size_t i = kLines; i < kLines + 1000; ++i) store.append(stamp(kLines - 1), LogLevel::Tcp, text(i));
  for (std::size_t i = released; i < kLines + 1000; i += 997) {
    SCOPED_TRACE(i);
    EXPECT_EQ(store[i].message, text(i));
    EXPECT_EQ(store[i].timestamp, stamp(std::min(i, kLines - 1)));
  }
  // Releasing everything keeps what appends need.
  store.release_front(store.size());
  store.append(stamp(kLines - 1), LogLevel::Info, "after all");
  EXPECT_EQ(store[store.size() - 1].message, "after all");
  EXPECT_EQ(store[store.size() - 1].timestamp, stamp(kLines - 1));
}

}  // namespace
}  // namespace kavrelo
