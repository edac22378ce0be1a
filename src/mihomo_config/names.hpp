// The names the configuration gives the core's groups and the rule provider,
// and the names the core reserves for its own outbounds and groups.
#pragma once

#include <string_view>

namespace vesk::mihomo_config {

inline constexpr std::string_view AUTO_GROUP = "AUTO";    // latency-tested
inline constexpr std::string_view PROXY_GROUP = "PROXY";  // carries proxied traffic
inline constexpr std::string_view FINAL_GROUP = "FINAL";  // carries what no other rule matched
inline constexpr std::string_view DIRECT_OUTBOUND = "DIRECT";
inline constexpr std::string_view RULE_PROVIDER = "gfw";

// True for our three group names and the core's built-in outbounds and
// global group, none of which a node may be called.
bool is_reserved_name(std::string_view name);

}  // namespace vesk::mihomo_config
