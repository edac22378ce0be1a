#include "nodeapi/records.hpp"

#include <unordered_map>

#include "util/text.hpp"

namespace vesk::nodeapi {

bool deserialize_flexible_bool(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Bool: return value.as_bool();
    // Non-negative integers are UInt; 1.0 and 1e0 are Float and give false.
    case json::Value::Kind::UInt: return value.as_uint() == 1;
    case json::Value::Kind::String: {
      auto text = util::ascii_lower(util::trim(value.as_string()));
      return text == "1" || text == "true";
    }
    default: return false;
  }
}

Expected<bool, std::string> deserialize_flexible_bool(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::move(parsed).error();
  return deserialize_flexible_bool(*parsed);
}

// The reader's hooks for the two field types below are found by argument-
// dependent lookup, so they live in this namespace rather than a local one.

// A bool field read by the flexible rule.
struct FlexibleBool {
  bool& target;
};

bool decode(const json::Value& v, FlexibleBool& out, json::Context&) {
  out.target = deserialize_flexible_bool(v);
  return true;
}

// The "cores" map: every entry must read; of a repeated target the last counts.
bool decode(const json::Value& v, std::map<std::string, MihomoCoreArtifact>& out, json::Context& ctx) {
  if (!v.is_object()) return ctx.fail(v, fmt::format("invalid type: {}, expected a map", json::describe(v)));
  out.clear();
  for (const auto& [key, item] : v.as_object()) {
    ctx.push(fmt::format("[{}]", nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    MihomoCoreArtifact artifact;
    bool ok = decode(item, artifact, ctx);
    ctx.pop();
    if (!ok) return false;
    out.insert_or_assign(key, std::move(artifact));
  }
  return true;
}

namespace {

// A copy without positions in which every object holds each key once, with
// the value of its last occurrence; members otherwise keep their order.
json::Value plain(const json::Value& v) {
  using Kind = json::Value::Kind;
  switch (v.kind()) {
    case Kind::Null: return json::Value();
    case Kind::Bool: return json::Value(v.as_bool());
    case Kind::Int: return json::Value(v.as_int());
    case Kind::UInt: return json::Value(v.as_uint());
    case Kind::Float: return json::Value(v.as_float());
    case Kind::String: return json::Value(v.as_string());
    case Kind::Array: {
      json::Value::Array items;
      items.reserve(v.as_array().size());
      for (const auto& item : v.as_array()) items.push_back(plain(item));
      return json::Value(std::move(items));
    }
    case Kind::Object: break;
  }
  const auto& members = v.as_object();
  json::Value::Object out;
  out.reserve(members.size());
  auto keep = [&](std::size_t i) { out.emplace_back(members[i].first, plain(members[i].second)); };
  if (members.size() <= 16) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      bool repeated_later = false;
      for (std::size_t j = i + 1; j < members.size() && !repeated_later; ++j) {
        repeated_later = members[j].first == members[i].first;
      }
      if (!repeated_later) keep(i);
    }
  } else {
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (last[members[i].first] == i) keep(i);
    }
  }
  return json::Value(std::move(out));
}

}  // namespace

bool decode(const json::Value& v, TrafficQuota& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "TrafficQuota");
  r.optional("used", out.used).optional("total", out.total).optional("remaining", out.remaining);
  return r.finish();
}

bool decode(const json::Value& v, GrpcSettings& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "GrpcSettings");
  r.nullable("serviceName", out.service_name);
  return r.finish();
}

bool decode(const json::Value& v, RealitySettings& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "RealitySettings");
  r.nullable("target", out.target).optional("serverNames", out.server_names).optional("shortIds", out.short_ids);
  return r.finish();
}

bool decode(const json::Value& v, NetworkSetting& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "NetworkSetting");
  r.nullable("network", out.network)
      .nullable("security", out.security)
      .nullable("path", out.path)
      .nullable("grpcSettings", out.grpc_settings)
      .nullable("realitySettings", out.reality_settings);
  return r.finish();
}

bool decode(const json::Value& v, MeResponse& out, json::Context& ctx) {
  FlexibleBool pro{out.pro};
  json::RecordReader r(v, ctx, "MeResponse");
  r.required("uuid", out.uuid)
      .optional("enable", out.enable)
      .optional("pro", pro)
      .required("traffic", out.traffic)
      .optional("speed_limit", out.speed_limit)
      .optional("device_limit", out.device_limit)
      .optional("nodes", out.nodes)
      .nullable("networkSetting", out.network_setting);
  return r.finish();
}

bool decode(const json::Value& v, NodeZone& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "NodeZone");
  r.optional("free", out.free).optional("pro", out.pro);
  return r.finish();
}

bool decode(const json::Value& v, NodeDto& out, json::Context& ctx) {
  FlexibleBool pro_node{out.pro_node};
  FlexibleBool available{out.available};
  json::RecordReader r(v, ctx, "NodeDto");
  r.required("node_id", out.node_id)
      .required("node_name", out.node_name)
      .required("node_type", out.node_type)
      .required("connect_add", out.connect_add)
      .required("node_port", out.node_port)
      .nullable("connect_port", out.connect_port)
      .nullable("method", out.method)
      .nullable("tls", out.tls)
      .nullable("encryption", out.encryption)
      .nullable("network", out.network)
      .nullable("sni_host", out.sni_host)
      .optional("alter_id", out.alter_id)
      .nullable("country", out.country)
      .nullable("city", out.city)
      .nullable("sponsor", out.sponsor)
      .nullable("sponsor_link", out.sponsor_link)
      .optional("pro_node", pro_node)
      .nullable("zone", out.zone)
      .optional("available", available);
  return r.finish();
}

bool decode(const json::Value& v, MihomoCoreArtifact& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "MihomoCoreArtifact");
  r.required("url", out.url).required("sha256", out.sha256).optional("version", out.version).optional("size", out.size);
  return r.finish();
}

bool decode(const json::Value& v, MihomoCoreResponse& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "MihomoCoreResponse");
  r.optional("cores", out.cores);
  return r.finish();
}

bool decode(const json::Value& v, ActionUrlResponse& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "ActionUrlResponse");
  r.required("url", out.url);
  return r.finish();
}

bool decode(const json::Value& v, GetAKeyResponse& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "GetAKeyResponse");
  r.required("key", out.key);
  return r.finish();
}

Expected<NodeDto, std::string> read_node(const json::Value& node) { return json::read<NodeDto>(plain(node)); }

bool operator==(const MeResponse& a, const MeResponse& b) {
  if (a.uuid != b.uuid || a.enable != b.enable || a.pro != b.pro || a.traffic != b.traffic ||
      a.speed_limit != b.speed_limit || a.device_limit != b.device_limit || a.network_setting != b.network_setting ||
      a.nodes.size() != b.nodes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    if (a.nodes[i].to_nlohmann() != b.nodes[i].to_nlohmann()) return false;
  }
  return true;
}

void to_json(nlohmann::ordered_json& out, const TrafficQuota& quota) {
  out = nlohmann::ordered_json::object();
  out["used"] = quota.used;
  out["total"] = quota.total;
  out["remaining"] = quota.remaining;
}

void to_json(nlohmann::ordered_json& out, const GrpcSettings& grpc) {
  out = nlohmann::ordered_json::object();
  out["serviceName"] = json::or_null(grpc.service_name);
}

void to_json(nlohmann::ordered_json& out, const RealitySettings& reality) {
  out = nlohmann::ordered_json::object();
  out["target"] = json::or_null(reality.target);
  out["serverNames"] = reality.server_names;
  out["shortIds"] = reality.short_ids;
}

void to_json(nlohmann::ordered_json& out, const NetworkSetting& network) {
  out = nlohmann::ordered_json::object();
  out["network"] = json::or_null(network.network);
  out["security"] = json::or_null(network.security);
  out["path"] = json::or_null(network.path);
  out["grpcSettings"] = json::or_null(network.grpc_settings);
  out["realitySettings"] = json::or_null(network.reality_settings);
}

void to_json(nlohmann::ordered_json& out, const MeResponse& account) {
  out = nlohmann::ordered_json::object();
  out["uuid"] = account.uuid;
  out["enable"] = account.enable;
  out["pro"] = account.pro;
  out["traffic"] = json::to_ordered(account.traffic);
  out["speed_limit"] = account.speed_limit;
  out["device_limit"] = account.device_limit;
  auto& nodes = out["nodes"] = nlohmann::ordered_json::array();
  // Through nlohmann::json, whose objects hold each key once, in byte order.
  for (const auto& node : account.nodes) nodes.push_back(nlohmann::ordered_json(node.to_nlohmann()));
  out["networkSetting"] = json::or_null(account.network_setting);
}

void to_json(nlohmann::ordered_json& out, const ActionUrlResponse& response) {
  out = nlohmann::ordered_json::object();
  out["url"] = response.url;
}

nlohmann::json to_value(const ActionUrlResponse& response) { return json::sorted(json::to_ordered(response)); }

}  // namespace vesk::nodeapi
