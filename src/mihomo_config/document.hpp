// The proxy core's whole configuration as YAML: the local mixed port, the
// control API, TUN with its own DNS, sniffing, one entry per usable node, the
// three groups whose member order encodes the proxy mode, one remote rule
// list and three rules. Pure: reads nothing but the control API's port and
// secret, writes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mihomo_config/input.hpp"
#include "nodeapi/records.hpp"
#include "result.hpp"

namespace vesk::mihomo_config {

// Deployment values written into every configuration.
inline constexpr std::string_view PRIMARY_RESOLVERS[] = {"223.5.5.5", "119.29.29.29", "180.76.76.76"};
inline constexpr std::string_view FALLBACK_RESOLVERS[] = {"1.1.1.1", "8.8.8.8", "9.9.9.9", "1.0.0.1", "208.67.222.222"};
// Answers 204 with an empty body; also the probe URL of latency tests.
inline constexpr std::string_view CONNECTIVITY_CHECK_URL = "https://www.gstatic.com/generate_204";
// A public list of the domains that go through the proxy.
inline constexpr std::string_view RULE_LIST_URL =
    "https://cdn.jsdelivr.net/gh/Loyalsoldier/clash-rules@release/gfw.txt";

// The document as a tree (objects with their keys in byte order); fails only
// for a blank account UUID or when no node renders.
Result<nlohmann::json> build_account_config(const std::vector<nodeapi::NodeDto>& nodes,
                                            const AccountConfigInput& input);

// The document as YAML text.
Result<std::string> render_account_config(const std::vector<nodeapi::NodeDto>& nodes, const AccountConfigInput& input);

}  // namespace vesk::mihomo_config
