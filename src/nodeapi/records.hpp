// The records of the account service's answers: the account with its quota,
// nodes and transport settings, the proxy-core download targets, an account
// page's address and a newly issued key; the flexible boolean; and the
// account's JSON form for account-cache.json (written through store::write_json,
// read back with the same reader as the "info" answer).
//
// Readers from text are json::read<T>(text) with the decode overloads below.
// The account keeps its nodes as the JSON values the service sent; read_node
// turns one of them into a NodeDto (see nodeapi/nodes.hpp for the node rules).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "result.hpp"

namespace vesk::nodeapi {

struct AccountSnapshot;  // nodeapi/nodes.hpp

// The lenient boolean of "pro", "pro_node" and "available": true, the integer
// 1, or a text that is "1" or "true" once trimmed of Unicode white space and
// lower-cased (ASCII); everything else, null included, is false.
bool deserialize_flexible_bool(const json::Value& value);
// The same from JSON text; fails only when the text is not one JSON value.
Expected<bool, std::string> deserialize_flexible_bool(std::string_view text);

// The account's quota in bytes. A total of 0 means no quota.
struct TrafficQuota {
  std::uint64_t used = 0;
  std::uint64_t total = 0;
  std::uint64_t remaining = 0;

  bool operator==(const TrafficQuota&) const = default;
};

struct GrpcSettings {
  std::optional<std::string> service_name;  // "serviceName"

  bool operator==(const GrpcSettings&) const = default;
};

struct RealitySettings {
  std::optional<std::string> target;
  std::vector<std::string> server_names;  // "serverNames"
  std::vector<std::string> short_ids;     // "shortIds"

  bool operator==(const RealitySettings&) const = default;
};

// Account-wide transport settings for the proxy core's configuration.
struct NetworkSetting {
  std::optional<std::string> network;
  std::optional<std::string> security;
  std::optional<std::string> path;
  std::optional<GrpcSettings> grpc_settings;        // "grpcSettings"
  std::optional<RealitySettings> reality_settings;  // "realitySettings"

  bool operator==(const NetworkSetting&) const = default;
};

struct NodeZone {
  std::vector<std::string> free;
  std::vector<std::string> pro;

  bool operator==(const NodeZone&) const = default;
};

// One node, read from one element of MeResponse::nodes.
struct NodeDto {
  std::int64_t node_id = 0;
  std::string node_name;
  std::string node_type;
  std::string connect_add;
  std::uint16_t node_port = 0;
  std::optional<std::string> connect_port;  // a port or "low-high"
  std::optional<std::string> method;
  std::optional<std::string> tls;
  std::optional<std::string> encryption;
  std::optional<std::string> network;
  std::optional<std::string> sni_host;
  std::int64_t alter_id = 0;
  std::optional<std::string> country;
  std::optional<std::string> city;
  std::optional<std::string> sponsor;
  std::optional<std::string> sponsor_link;
  bool pro_node = false;
  std::optional<NodeZone> zone;
  bool available = true;

  bool operator==(const NodeDto&) const = default;
};

// The account: the answer of "info" and the content of account-cache.json.
struct MeResponse {
  std::string uuid;         // as received, not trimmed
  std::int32_t enable = 1;  // exactly 1 means enabled
  bool pro = false;
  TrafficQuota traffic;
  std::uint64_t speed_limit = 0;  // Mbit/s, 0 for none
  std::uint64_t device_limit = 0;
  // The nodes as the service sent them, any JSON type; read with read_node.
  std::vector<json::Value> nodes;
  std::optional<NetworkSetting> network_setting;  // "networkSetting"

  // The nodes that read, in order; every other one is skipped with a warning.
  std::vector<NodeDto> parse_nodes() const;
  // The parsed nodes this account may use, in order.
  std::vector<NodeDto> buildable_nodes() const;
  // The account as the web interface sees it.
  AccountSnapshot snapshot() const;

  // Nodes compare as JSON values: positions do not count, and of repeated
  // keys the last one does.
  friend bool operator==(const MeResponse& a, const MeResponse& b);
};

struct MihomoCoreArtifact {
  std::string url;
  std::string sha256;
  std::optional<std::string> version;
  std::optional<std::uint64_t> size;

  bool operator==(const MihomoCoreArtifact&) const = default;
};

// The answer of "get_mihomo_core_url": artifacts by target key ("darwin-x64"),
// in ascending byte order of the keys; of a repeated key the last counts.
struct MihomoCoreResponse {
  std::map<std::string, MihomoCoreArtifact> cores;

  // The artifact for `target` (compared byte for byte), checked and
  // normalised; see nodeapi/targets.hpp.
  Result<MihomoCoreArtifact> for_target(std::string_view target) const;

  bool operator==(const MihomoCoreResponse&) const = default;
};

// The answer of "get_reset_url", "get_buypro_url" and "get_activate_url".
struct ActionUrlResponse {
  std::string url;

  bool operator==(const ActionUrlResponse&) const = default;
};

// The answer of "getakey".
struct GetAKeyResponse {
  std::string key;

  bool operator==(const GetAKeyResponse&) const = default;
};

bool decode(const json::Value& v, TrafficQuota& out, json::Context& ctx);
bool decode(const json::Value& v, GrpcSettings& out, json::Context& ctx);
bool decode(const json::Value& v, RealitySettings& out, json::Context& ctx);
bool decode(const json::Value& v, NetworkSetting& out, json::Context& ctx);
bool decode(const json::Value& v, MeResponse& out, json::Context& ctx);
bool decode(const json::Value& v, NodeZone& out, json::Context& ctx);
// Strict as every record: a held node goes through read_node instead.
bool decode(const json::Value& v, NodeDto& out, json::Context& ctx);
bool decode(const json::Value& v, MihomoCoreArtifact& out, json::Context& ctx);
bool decode(const json::Value& v, MihomoCoreResponse& out, json::Context& ctx);
bool decode(const json::Value& v, ActionUrlResponse& out, json::Context& ctx);
bool decode(const json::Value& v, GetAKeyResponse& out, json::Context& ctx);

// One node from a JSON value (an object or the array form). Of a key repeated
// anywhere inside it the last occurrence counts, and the fault text carries
// no position. The value itself is not changed.
Expected<NodeDto, std::string> read_node(const json::Value& node);

// Writers, keys in declaration order.
void to_json(nlohmann::ordered_json& out, const TrafficQuota& quota);
void to_json(nlohmann::ordered_json& out, const GrpcSettings& grpc);
void to_json(nlohmann::ordered_json& out, const RealitySettings& reality);
void to_json(nlohmann::ordered_json& out, const NetworkSetting& network);
// The eight keys of account-cache.json; "networkSetting" is null when absent.
void to_json(nlohmann::ordered_json& out, const MeResponse& account);
void to_json(nlohmann::ordered_json& out, const ActionUrlResponse& response);

// {"url": text}, as the URL channels answer.
nlohmann::json to_value(const ActionUrlResponse& response);

}  // namespace vesk::nodeapi
