// One account node as one entry of the proxy core's "proxies" list, or
// nothing when the node cannot be expressed. Unusable nodes are skipped
// silently; the configuration fails only when no node renders at all.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "mihomo_config/input.hpp"
#include "nodeapi/records.hpp"

namespace vesk::mihomo_config {

// A name rendered so far in one configuration.
using TakenNames = std::set<std::string, std::less<>>;

// The entry's name and the entry (an object whose keys come out sorted), or
// nothing. A rendered name is added to `taken`; a node whose name is already
// taken, or names one of the core's own groups or outbounds, gives nothing.
std::optional<std::pair<std::string, nlohmann::json>> render_proxy_entry(const AccountConfigInput& input,
                                                                         TakenNames& taken,
                                                                         const nodeapi::NodeDto& node);

// The port an entry connects to: `connect_port` when it holds a usable port,
// a port drawn uniformly from a usable "low-high" range, else `node_port`.
std::uint16_t choose_port(const std::optional<std::string>& connect_port, std::uint16_t node_port);

// Sets `key` to `value`, unchanged.
void string_field(nlohmann::json& entry, std::string_view key, std::string_view value);
// Sets "password" to `password` and "udp" to true.
void add_password_and_udp(nlohmann::json& entry, std::string_view password);
// Sets `key` to the trimmed value, only when it is not blank.
void optional_string_field(nlohmann::json& entry, std::string_view key, const std::optional<std::string>& value);
// The trimmed value when it is not blank.
std::optional<std::string> present(const std::optional<std::string>& value);

}  // namespace vesk::mihomo_config
