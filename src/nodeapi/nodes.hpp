// The node rules every part of the application shares (which nodes parse,
// which an account may use, how a node is identified) and the two records
// through which the web interface sees the account: NodeView and
// AccountSnapshot. Everything here is computed afresh from the account on
// each call; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nodeapi/records.hpp"
#include "result.hpp"

namespace vesk::nodeapi {

// The node's identity everywhere: "node_id" in decimal ("-5", "7").
std::string node_identity(const NodeDto& node);

// Reserved for pro accounts: "pro_node" is true, or the node has a zone whose
// "free" list is empty.
bool is_pro_only(const NodeDto& node);

// One node as the web interface sees it.
struct NodeView {
  std::string id;
  std::string name;       // "node_name", not trimmed
  std::string node_type;  // "nodeType"
  std::optional<std::string> country;
  std::optional<std::string> city;
  std::optional<std::string> sponsor;
  std::optional<std::string> sponsor_url;  // "sponsorUrl", from "sponsor_link"
  bool pro_only = false;                   // "proOnly"
  bool available = false;

  static NodeView from(const NodeDto& node);

  bool operator==(const NodeView&) const = default;
};

// The account as the web interface sees it, with every node that parses.
struct AccountSnapshot {
  std::string uuid;
  bool enabled = false;  // "enable" is 1
  bool is_pro = false;   // "isPro"
  TrafficQuota traffic;
  std::uint64_t speed_limit = 0;   // "speedLimit"
  std::uint64_t device_limit = 0;  // "deviceLimit"
  std::vector<NodeView> nodes;

  bool operator==(const AccountSnapshot&) const = default;
};

// Declaration order; absent texts are written as null.
void to_json(nlohmann::ordered_json& out, const NodeView& view);
void to_json(nlohmann::ordered_json& out, const AccountSnapshot& snapshot);

// As a channel's result: every object's keys in ascending byte order.
nlohmann::json to_value(const NodeView& view);
nlohmann::json to_value(const AccountSnapshot& snapshot);

// As an event's payload: compact text in declaration order, or the writer's
// fault (a text that is not valid UTF-8).
Expected<std::string, std::string> to_text(const NodeView& view);
Expected<std::string, std::string> to_text(const AccountSnapshot& snapshot);

}  // namespace vesk::nodeapi
