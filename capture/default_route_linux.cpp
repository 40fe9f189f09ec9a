#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "capture/default_interface.h"

namespace kavrelo {

namespace {

constexpr unsigned long kRouteUp = 0x0001;  // RTF_UP

// The interface of the lowest-metric IPv4 default route in a /proc route table, or empty.
std::string default_route_in(std::istream& table) {
  std::string line;
  std::getline(table, line);  // column headings
  std::string best;
  unsigned long best_metric = std::numeric_limits<unsigned long>::max();
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
      continue;
    }
    try {
      if (std::stoul(destination, nullptr, 16) != 0 || std::stoul(mask, nullptr, 16) != 0) continue;
      if (!(std::stoul(flags, nullptr, 16) & kRouteUp)) continue;
      const unsigned long value = std::stoul(metric);
      if (best.empty() || value < best_metric) {
        best = iface;
        best_metric = value;
      }
    } catch (const std::exception&) {
      continue;  // a line this parser does not understand is no default route
    }
  }
  return best;
}

}  // namespace

std::string default_route_interface() {
  // /proc/thread-self follows the calling thread's network namespace; /proc/net follows the
  // process leader's. The latter only serves kernels older than 3.17.
  for (const char* path : {"/proc/thread-self/net/route", "/proc/net/route"}) {
    std::ifstream table(path);
    if (table) return default_route_in(table);
  }
  return {};
}

}  // namespace kavrelo
