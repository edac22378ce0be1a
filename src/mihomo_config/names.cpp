/*
 * Matches a name against the reserved ones exactly and case-sensitively: "DIRECT" is reserved,
 * "direct" is not. Names must arrive trimmed.
 */
#include "mihomo_config/names.hpp"

#include <array>

namespace vesk::mihomo_config {

bool is_reserved_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kReserved{
      AUTO_GROUP, PROXY_GROUP, FINAL_GROUP, DIRECT_OUTBOUND, "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL",
  };
  for (auto reserved : kReserved) {
    if (name == reserved) return true;
  }
  return false;
}

}  // namespace vesk::mihomo_config
