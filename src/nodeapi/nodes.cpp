/*
 * Turns the raw node entries of an account reply into typed nodes, and those into the views and
 * JSON the web interface receives. The buildable list and the snapshot both start from the same
 * parse, so they agree on which entries are nodes; only the buildable list then filters by account
 * level. JSON is first built in declaration order, after which the value form is sorted and the
 * text form is dumped as it stands.
 */
#include "nodeapi/nodes.hpp"

#include <fmt/format.h>

#include "log.hpp"
#include "mihomo_config/names.hpp"
#include "util/text.hpp"

namespace vesk::nodeapi {

namespace {

template <class T>
Expected<std::string, std::string> compact_text(const T& record) {
  // The dump throws on text that is not valid UTF-8, so one bad node name fails the whole record,
  // returned here as an error.
  try {
    return json::to_ordered(record).dump();
  } catch (const nlohmann::json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

}  // namespace

std::string node_identity(const NodeDto& node) { return fmt::format("{}", node.node_id); }

// A missing zone and a zone with an empty "free" list give opposite answers: without a zone only
// the flag decides.
bool is_pro_only(const NodeDto& node) { return node.pro_node || (node.zone && node.zone->free.empty()); }

std::vector<NodeDto> MeResponse::parse_nodes() const {
  std::vector<NodeDto> out;
  out.reserve(nodes.size());
  for (const auto& raw : nodes) {
    auto node = read_node(raw);
    // Trimming applies to this comparison only; a node that is kept still carries its name as
    // received.
    if (node && mihomo_config::is_reserved_name(util::trim(node->node_name))) {
      // The core's configuration can never carry it, so it is no node the
      // user could pick.
      log::get("vesk::nodeapi")
          ->warn("[nodeapi] Skipping node {} named like a reserved name of the core", node_identity(*node));
    } else if (node) {
      out.push_back(std::move(node).value());
    } else {
      log::get("vesk::nodeapi")->warn("[nodeapi] Skipping malformed node: {}", node.error());
    }
  }
  return out;
}

std::vector<NodeDto> MeResponse::buildable_nodes() const {
  auto out = parse_nodes();
  // The snapshot keeps these nodes and marks them "proOnly" instead.
  if (!pro) std::erase_if(out, [](const NodeDto& node) { return is_pro_only(node); });
  return out;
}

AccountSnapshot MeResponse::snapshot() const {
  // Values are matched by position, so they must follow the field order of AccountSnapshot;
  // swapping the two limits would still compile.
  AccountSnapshot out{uuid, enable == 1, pro, traffic, speed_limit, device_limit, {}};
  auto parsed = parse_nodes();
  out.nodes.reserve(parsed.size());
  for (const auto& node : parsed) out.nodes.push_back(NodeView::from(node));
  return out;
}

NodeView NodeView::from(const NodeDto& node) {
  return NodeView{node_identity(node), node.node_name,    node.node_type,    node.country,  node.city,
                  node.sponsor,        node.sponsor_link, is_pro_only(node), node.available};
}

void to_json(nlohmann::ordered_json& out, const NodeView& view) {
  out = nlohmann::ordered_json::object();
  out["id"] = view.id;
  out["name"] = view.name;
  out["nodeType"] = view.node_type;
  out["country"] = json::or_null(view.country);
  out["city"] = json::or_null(view.city);
  out["sponsor"] = json::or_null(view.sponsor);
  out["sponsorUrl"] = json::or_null(view.sponsor_url);
  out["proOnly"] = view.pro_only;
  out["available"] = view.available;
}

void to_json(nlohmann::ordered_json& out, const AccountSnapshot& snapshot) {
  out = nlohmann::ordered_json::object();
  out["uuid"] = snapshot.uuid;
  out["enabled"] = snapshot.enabled;
  out["isPro"] = snapshot.is_pro;
  out["traffic"] = json::to_ordered(snapshot.traffic);
  out["speedLimit"] = snapshot.speed_limit;
  out["deviceLimit"] = snapshot.device_limit;
  // This reference points into `out`, whose ordered object keeps its members in a vector, so
  // adding another key after this line could leave it dangling.
  auto& nodes = out["nodes"] = nlohmann::ordered_json::array();
  for (const auto& view : snapshot.nodes) nodes.push_back(json::to_ordered(view));
}

nlohmann::json to_value(const NodeView& view) { return json::sorted(json::to_ordered(view)); }
nlohmann::json to_value(const AccountSnapshot& snapshot) { return json::sorted(json::to_ordered(snapshot)); }

Expected<std::string, std::string> to_text(const NodeView& view) { return compact_text(view); }
Expected<std::string, std::string> to_text(const AccountSnapshot& snapshot) { return compact_text(snapshot); }

}  // namespace vesk::nodeapi
