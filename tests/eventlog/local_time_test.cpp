#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "eventlog/local_time.h"

namespace kavrelo {
namespace {

// Puts the process in the time zone given as a TZ text, which the C runtimes of both platforms
// read ("XYZ-2" is two hours east of UTC), and restores the previous zone at the end.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    set(tz);
  }
  ~TimeZone() { set(previous_ ? previous_->c_str() : nullptr); }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  static void set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }
  std::optional<std::string> previous_;
};

TEST(LocalTimeTest, FormatsInTheProcessTimeZone) {
  struct Case {
    const char* tz;
    std::time_t t;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC0", 0, "1970-01-01 00:00:00"},
      {"UTC0", 1709622489, "2024-03-05 07:08:09"},  // every field zero-padded
      {"UTC0", 951782400, "2000-02-29 00:00:00"},   // leap day
      {"UTC0", 1000000000, "2001-09-09 01:46:40"},
      {"UTC0", 4102444799, "2099-12-31 23:59:59"},  // past 2038: a 64-bit time_t
      {"XYZ-2", 0, "1970-01-01 02:00:00"},
      {"XYZ-2", 1709622489, "2024-03-05 09:08:09"},
      {"XYZ+5", 86400, "1970-01-01 19:00:00"},
      {"XYZ+5", 1709622489, "2024-03-05 02:08:09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("TZ=") + c.tz + " t=" + std::to_string(c.t));
    TimeZone zone(c.tz);
    EXPECT_EQ(format_local_time(c.t), c.expected);
  }
}

}  // namespace
}  // namespace kavrelo
