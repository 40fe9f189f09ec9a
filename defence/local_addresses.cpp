/*
 * Classifies an address mainly by its top octet.
 */
#include "defence/local_addresses.h"

namespace kavrelo {

bool is_reserved_ipv4(std::uint32_t address) noexcept {
  const std::uint32_t first = address >> 24;
  // The mask matches 224 to 239; 255 needs the full comparison.
  return first == 0 || first == 127 || (first & 0xF0) == 0xE0 || address == 0xFFFFFFFFU;
}

}  // namespace kavrelo
