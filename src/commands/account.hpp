// The account channels and the refresh pipeline they share with the
// scheduler and the connect path.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "json/value.hpp"
#include "nodeapi/records.hpp"
#include "result.hpp"

namespace vesk {
class App;
}

namespace vesk::commands::account {

// One element of the "node:testDelay" result.
struct NodeDelaySnapshot {
  std::string node_id;         // "nodeId"
  std::uint64_t delay_ms = 0;  // "delayMs", at least 1

  bool operator==(const NodeDelaySnapshot&) const = default;
};
void to_json(nlohmann::ordered_json& out, const NodeDelaySnapshot& delay);

enum class AccountAction { Activate, Reset };

// The stored key, or KEY_MISSING.
Result<std::string> stored_key(App& app);
// Fetches the account, caches it, renews the tray's node list, keeps the
// selected node valid, refreshes the tray and announces the new list.
Result<nodeapi::MeResponse> refresh_with_key(App& app, http::Client& client, const std::string& key);
// Keeps selectedNodeId pointing at a buildable node.
Result<void> reconcile_selected_node(App& app, const nodeapi::MeResponse& account);
// The configuration write after a refresh; NO_RENDERABLE_NODES counts as success.
Result<void> write_refreshed_account_config(App& app, const nodeapi::MeResponse& account, bool was_active);

// "node:list": every parseable node of the cache, [] without one.
Result<nlohmann::json> node_list(App& app);
// "node:refresh": a refresh with the stored key under account_lock.
Result<nlohmann::json> node_refresh(App& app, http::Client& client);
// "node:testDelay": the core's latencies of the buildable nodes.
Result<nlohmann::json> node_test_delay(App& app, http::Client& client);
// "account:getInfo": the cache's snapshot, or null.
Result<nlohmann::json> account_get_info(App& app);
// "account:activate" and "account:reset": the action with the stored key,
// then a refresh. A payload that carries a key must name the stored one.
Result<nlohmann::json> account_action(App& app, http::Client& client, const json::Value& payload, AccountAction action);
// "account:getResetUrl", "account:getBuyProUrl", "account:getActivateUrl".
Result<nlohmann::json> account_reset_url(App& app, http::Client& client);
Result<nlohmann::json> account_buypro_url(App& app, http::Client& client);
Result<nlohmann::json> account_activate_url(App& app, http::Client& client);
// "key:get": {"key": the stored key or null}.
Result<nlohmann::json> key_get(App& app);
// "key:replace": checks the new key against the service, then stores it
// with its account.
Result<nlohmann::json> key_replace(App& app, http::Client& client, const json::Value& payload);
// "key:requestNew": a newly issued key; nothing is stored.
Result<nlohmann::json> key_request_new(App& app, http::Client& client);

}  // namespace vesk::commands::account
