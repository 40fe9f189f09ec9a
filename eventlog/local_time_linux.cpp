/*
 * Converts with localtime_r into a stack buffer; a time it cannot convert yields the fixed epoch
 * text instead.
 */
#include <time.h>

#include "eventlog/local_time.h"

namespace kavrelo {

std::string format_local_time(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "1970-01-01 00:00:00";
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

}  // namespace kavrelo
