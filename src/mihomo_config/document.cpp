/*
 * Assembles the proxy core's configuration as a JSON tree and turns it into YAML.
 * `build_account_config` renders the nodes first and collects the names of those that succeed; the
 * groups are then built from these names, so a group can't refer to a node that was left out. The
 * proxy mode shows in the member order alone: the core's select groups start on their first
 * member. `render_account_config` wraps the same tree for callers that want text.
 */
#include "mihomo_config/document.hpp"

#include "constants.hpp"
#include "mihomo_config/names.hpp"
#include "mihomo_config/proxies.hpp"
#include "mihomo_config/yaml.hpp"
#include "util/text.hpp"

namespace vesk::mihomo_config {

namespace {

using nlohmann::json;

json text_list(std::span<const std::string_view> items) {
  // Starting from an explicit array keeps an empty list `[]`; a default-constructed value would
  // stay null.
  json list = json::array();
  for (auto item : items) list.push_back(item);
  return list;
}

json dns_section() {
  return json{
      {"enable", true},
      {"enhanced-mode", "redir-host"},
      {"fallback", text_list(FALLBACK_RESOLVERS)},
      {"fallback-filter", {{"geoip", false}, {"ipcidr", {"0.0.0.0/32", "127.0.0.1/32", "240.0.0.0/4"}}}},
      {"fallback-lazy-query", true},
      {"ipv6", false},
      {"nameserver", text_list(PRIMARY_RESOLVERS)},
      {"proxy-server-nameserver", text_list(PRIMARY_RESOLVERS)},
  };
}

// The selected name first when it rendered, then the others in node order;
// "AUTO" leads in smart mode and trails otherwise.
json proxy_members(const std::vector<std::string>& names, const AccountConfigInput& input) {
  // With nodes A and B and B selected, smart mode gives AUTO, B, A, and the other modes give B, A,
  // AUTO. A selected name that did not render is ignored, and the node order stands.
  json members = json::array();
  if (input.proxy_mode == settings::ProxyMode::Smart) members.push_back(AUTO_GROUP);
  const std::string* selected = nullptr;
  if (input.selected_node_name) {
    for (const auto& name : names) {
      if (name == *input.selected_node_name) selected = &name;
    }
  }
  if (selected) members.push_back(*selected);
  for (const auto& name : names) {
    // Compares addresses, not text: `selected` points into `names`, so exactly that element is
    // left out, and none when it is null.
    if (&name != selected) members.push_back(name);
  }
  if (input.proxy_mode != settings::ProxyMode::Smart) members.push_back(AUTO_GROUP);
  return members;
}

// "FINAL" takes the traffic no rule matched: global mode puts "PROXY" first in it, the other modes
// "DIRECT". "AUTO" lists the nodes themselves, so `names` must not be empty; the caller checks
// that.
json groups(const std::vector<std::string>& names, const AccountConfigInput& input) {
  bool global = input.proxy_mode == settings::ProxyMode::Global;
  return json::array({
      {{"name", AUTO_GROUP},
       {"type", "url-test"},
       {"url", CONNECTIVITY_CHECK_URL},
       {"interval", 300},
       {"tolerance", 300},
       {"proxies", names}},
      {{"name", PROXY_GROUP}, {"type", "select"}, {"proxies", proxy_members(names, input)}},
      {{"name", FINAL_GROUP},
       {"type", "select"},
       {"proxies", global ? json::array({PROXY_GROUP, DIRECT_OUTBOUND}) : json::array({DIRECT_OUTBOUND, PROXY_GROUP})}},
  });
}

// Joins the parts with commas, as in "RULE-SET,gfw,PROXY".
std::string rule(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) {
    if (!text.empty()) text.push_back(',');
    text += part;
  }
  return text;
}

}  // namespace

Result<json> build_account_config(const std::vector<nodeapi::NodeDto>& nodes, const AccountConfigInput& input) {
  // Trimming serves this check alone; the entries receive the UUID as it was given.
  if (util::trim(input.account_uuid).empty()) {
    return unexpected(
        app_error("MIHOMO_CONFIG_ACCOUNT_MISSING", "An account UUID is required to build the mihomo config"));
  }
  TakenNames taken;
  std::vector<std::string> names;
  json proxies = json::array();
  for (const auto& node : nodes) {
    // A node that can't be rendered is skipped without an error, and name and entry are added
    // together, so both lists stay in step.
    if (auto rendered = render_proxy_entry(input, taken, node)) {
      names.push_back(std::move(rendered->first));
      proxies.push_back(std::move(rendered->second));
    }
  }
  if (names.empty()) {
    return unexpected(
        app_error("NO_RENDERABLE_NODES", "No account nodes could be rendered into a usable mihomo configuration"));
  }

  // With "store-selected" off the core does not bring back an earlier choice, so the member order
  // decides again at each start. The core takes the first rule that matches: LAN addresses go
  // direct, then the rule list applies, and "MATCH" has to stay last because it catches
  // everything. The tree holds the control API's secret, and so does the YAML made from it.
  json document{
      {"external-controller", "127.0.0.1:" + std::to_string(constants::CONTROL_API_PORT.get())},
      {"log-level", "silent"},
      {"mixed-port", input.mixed_port},
      {"mode", "rule"},
      {"profile", {{"store-fake-ip", true}, {"store-selected", false}}},
      {"proxies", std::move(proxies)},
      {"proxy-groups", groups(names, input)},
      {"rule-providers",
       {{RULE_PROVIDER,
         {{"type", "http"},
          {"behavior", "domain"},
          {"url", RULE_LIST_URL},
          {"path", "./ruleset/gfw.yaml"},
          {"interval", 86400}}}}},
      {"rules", json::array({"GEOIP,LAN,DIRECT,no-resolve", rule({"RULE-SET", RULE_PROVIDER, PROXY_GROUP}),
                             rule({"MATCH", FINAL_GROUP})})},
      {"secret", constants::CONTROL_API_SECRET.get()},
      {"sniffer", {{"enable", true}, {"sniff", {{"HTTP", {{"ports", {80}}}}, {"TLS", {{"ports", {443}}}}}}}},
  };
  // The two sections go together: TUN redirects port 53 queries to the core, which needs its own
  // resolvers to answer them.
  if (input.tun_enabled) {
    document["dns"] = dns_section();
    document["tun"] = {{"auto-detect-interface", true},
                       {"auto-route", true},
                       {"dns-hijack", {"any:53"}},
                       {"enable", true},
                       {"stack", "system"}};
  }
  return document;
}

Result<std::string> render_account_config(const std::vector<nodeapi::NodeDto>& nodes, const AccountConfigInput& input) {
  VESK_TRY(json document, build_account_config(nodes, input));
  auto text = to_yaml(document);
  if (!text) {
    return unexpected(app_error("MIHOMO_CONFIG_RENDER_FAILED", "Failed to render mihomo config to YAML",
                                json{{"reason", text.error()}}));
  }
  return std::move(*text);
}

}  // namespace vesk::mihomo_config
