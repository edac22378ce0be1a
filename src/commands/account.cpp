/*
 * Serves the account, key and node requests: reads answer from the cached account, while changes
 * go to the account service first and only then to the local stores and the page. Refresh,
 * activate, reset and key replacement hold account_lock throughout and note whether the VPN is
 * active before anything changes. Each then fetches the account, refuses an enabled one without
 * nodes, writes the cache, hydrates the shared state, corrects the selected node and rewrites the
 * core's configuration. The settings lock is taken inside account_lock, in
 * reconcile_selected_node, so code that needs both must take them in that order.
 */
#include "commands/account.hpp"

#include <algorithm>
#include <system_error>

#include "app.hpp"
#include "commands/commands.hpp"
#include "commands/events.hpp"
#include "commands/vpn.hpp"
#include "config_store.hpp"
#include "control_api/control_api.hpp"
#include "mihomo_config/document.hpp"
#include "mihomo_config/names.hpp"
#include "nodeapi/key.hpp"
#include "nodeapi/nodes.hpp"
#include "nodeapi/protocol.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "tray/tray.hpp"
#include "util/text.hpp"

namespace vesk::commands::account {

namespace {

constexpr std::string_view ACTIVATE_CHANNEL = "account:activate";
constexpr std::string_view RESET_CHANNEL = "account:reset";
constexpr std::string_view KEY_REPLACE_CHANNEL = "key:replace";

AppError key_missing() { return app_error("KEY_MISSING", "No account key is stored"); }

AppError node_data_not_ready() { return app_error("NODE_DATA_NOT_READY", "Node data is not available yet"); }

// An enabled account none of whose nodes reads is of no use; a disabled one
// is taken as it is.
bool enabled_without_nodes(const nodeapi::MeResponse& account) {
  // This counts nodes that parse, a different test from the buildable nodes used for selection. An
  // enabled account can therefore pass here and still leave reconcile_selected_node with nothing
  // to select.
  return account.enable == 1 && account.parse_nodes().empty();
}

Result<std::optional<nodeapi::MeResponse>> cached_account(App& app) {
  // An empty optional means no account is cached, which is not an error here. Each caller decides:
  // node_list answers an empty array, account_get_info null, and node_test_delay an error.
  return store::read_json<nodeapi::MeResponse>(app.env(), store::ACCOUNT_CACHE_FILE);
}

nlohmann::json snapshot_value(const nodeapi::MeResponse& account) { return nodeapi::to_value(account.snapshot()); }

// A payload that carries a key (an object with "key", or any other form
// that reads as KeyPayload, the array form included) must name the stored
// key once trimmed. Only null and an object without "key" carry none.
Result<void> check_requested_key(const json::Value& payload, std::string_view channel, const std::string& stored) {
  if (payload.is_null()) return {};
  // The test is for the member's presence, not its value: {} passes unchecked, while an object
  // with "key" goes on to be parsed, validated and compared.
  if (payload.is_object() && payload.find_last("key") == nullptr) return {};
  VESK_TRY(auto requested, parse_payload<KeyPayload>(payload, channel));
  VESK_TRY(auto key, nodeapi::validate_key(requested.key));
  if (key != stored) {
    return unexpected(app_error("KEY_MISMATCH", "The requested account action does not match the stored key"));
  }
  return {};
}

// Stores the new key together with its account. The cache is written first
// and the key second; when the key cannot be saved the previous cache is put
// back, so the store never pairs the old key with the new account.
Result<void> store_key_with_account(App& app, const nodeapi::MeResponse& account, const std::string& key) {
  auto& env = app.env();
  VESK_TRY(auto cache_path, store::data_file_path(env, store::ACCOUNT_CACHE_FILE));
  // The old cache is kept as raw text, so putting it back does not depend on whether it still
  // reads as an account. A failed read returns before anything is written.
  VESK_TRY(auto previous, store::detail::read_text(cache_path));
  VESK_TRY_VOID(store::write_json(env, store::ACCOUNT_CACHE_FILE, account));
  auto saved = config_store::save_key(env, key);
  if (saved) return {};
  if (previous) {
    (void)store::detail::write_text(env, cache_path, [&]() -> Expected<std::string, std::string> { return *previous; });
  } else {
    // There was no cache before, so undoing means removing the new file. The error_code overload
    // keeps a failed removal from throwing, and the caller still gets the error of save_key.
    std::error_code ignored;
    std::filesystem::remove(cache_path, ignored);
  }
  return saved;
}

// {"url": ...} of one account page, asked for with the stored key.
Result<nlohmann::json> action_url(App& app, http::Client& client, std::string_view action) {
  // Takes no account lock, since it only reads the key and changes nothing stored.
  VESK_TRY(auto key, config_store::get_key(app.env()));
  if (!key) return unexpected(key_missing());
  VESK_TRY(auto url, nodeapi::request_action_url(client, nodeapi::endpoint_of(app.env()), action, *key));
  return nodeapi::to_value(nodeapi::ActionUrlResponse{std::string(util::trim(url))});
}

// A latency the core reports: a JSON integer of at least 1.
std::optional<std::uint64_t> measured_delay(const nlohmann::json& value) {
  // nlohmann counts unsigned numbers as integers too, so this branch must come first, or a value
  // above the signed range would be converted wrongly. 35 gives 35; 0, -1 and 12.5 give none.
  if (value.is_number_unsigned()) {
    auto ms = value.get<std::uint64_t>();
    return ms >= 1 ? std::optional(ms) : std::nullopt;
  }
  if (value.is_number_integer()) {
    auto ms = value.get<std::int64_t>();
    return ms >= 1 ? std::optional(static_cast<std::uint64_t>(ms)) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const NodeDelaySnapshot& delay) {
  out = nlohmann::ordered_json::object();
  out["nodeId"] = delay.node_id;
  out["delayMs"] = delay.delay_ms;
}

// Turns an absent key into KEY_MISSING, for callers that cannot go on without one; key_get reports
// the same absence as null.
Result<std::string> stored_key(App& app) {
  VESK_TRY(auto key, config_store::get_key(app.env()));
  if (!key) return unexpected(key_missing());
  return std::move(*key);
}

// Takes no lock itself; the handlers here call it with account_lock held. The node check comes
// before the cache write, so an unusable reply leaves the last good account in place. The account
// event goes out last, once state and selection agree with the new account, and a failed tray
// refresh does not stop it.
Result<nodeapi::MeResponse> refresh_with_key(App& app, http::Client& client, const std::string& key) {
  VESK_TRY(auto account, nodeapi::fetch_info(client, nodeapi::endpoint_of(app.env()), key));
  if (enabled_without_nodes(account)) {
    return unexpected(app_error("NODE_API_EMPTY_NODES", "The account service returned no usable node data"));
  }
  VESK_TRY_VOID(store::write_json(app.env(), store::ACCOUNT_CACHE_FILE, account));
  VESK_TRY_VOID(hydrate_account_state(app, account));
  VESK_TRY_VOID(reconcile_selected_node(app, account));
  (void)tray::refresh_tray(app);
  emit_account_state(app, account);
  return account;
}

Result<void> reconcile_selected_node(App& app, const nodeapi::MeResponse& account) {
  auto& state = app.state();
  // Held from the load to the event, so that another change made under this lock cannot slip in
  // between and be overwritten by the save below.
  auto guard = state.settings_lock.lock();
  auto nodes = account.buildable_nodes();
  VESK_TRY(auto current, settings::load(app.env()));
  if (current.selected_node_id) {
    const std::string& selected = *current.selected_node_id;
    bool buildable = std::any_of(nodes.begin(), nodes.end(), [&](const nodeapi::NodeDto& node) {
      return nodeapi::node_identity(node) == selected;
    });
    if (buildable) return {};
  }
  // Saved even when nothing changes (no node, none buildable), so that the
  // web interface hears the outcome of every correction.
  settings::UserSettings next = current;
  // With "7" selected and buildable nodes "3" and "5", the selection becomes "3"; with no
  // buildable nodes it is cleared.
  next.selected_node_id =
      nodes.empty() ? std::nullopt : std::optional<std::string>(nodeapi::node_identity(nodes.front()));
  VESK_TRY(auto saved, settings::save(app.env(), next));
  VESK_TRY_VOID(hydrate_settings_state(app, saved));
  // Notified after the save and the state update, so a woken task finds the new selection.
  state.settings_changed.notify();
  emit_settings_state(app, saved);
  return {};
}

// NO_RENDERABLE_NODES counts as success, so an account without usable nodes, such as a disabled
// one, can still be refreshed and shown. Other failures reach the caller.
Result<void> write_refreshed_account_config(App& app, const nodeapi::MeResponse& account, bool was_active) {
  auto written = vpn::write_account_config(app, account, was_active);
  if (!written && written.error().code != "NO_RENDERABLE_NODES") return std::move(written).error();
  return {};
}

// Lists the nodes of the account's snapshot, while node_test_delay walks the buildable ones, so
// the two lists can differ in length.
Result<nlohmann::json> node_list(App& app) {
  VESK_TRY(auto cached, cached_account(app));
  nlohmann::json out = nlohmann::json::array();
  if (!cached) return out;
  for (const auto& view : cached->snapshot().nodes) out.push_back(nodeapi::to_value(view));
  return out;
}

Result<nlohmann::json> node_refresh(App& app, http::Client& client) {
  // Taken before the key is read, so key_replace cannot swap the key between that read and the
  // cache write.
  auto guard = app.state().account_lock.lock();
  bool was_active = vpn::vpn_is_active(app);
  VESK_TRY(auto key, stored_key(app));
  VESK_TRY(auto account, refresh_with_key(app, client, key));
  VESK_TRY_VOID(write_refreshed_account_config(app, account, was_active));
  return snapshot_value(account);
}

Result<nlohmann::json> node_test_delay(App& app, http::Client& client) {
  VESK_TRY(auto status, vpn::current_vpn_status(app));
  if (status.state != state::VpnState::Connected) {
    return unexpected(app_error("VPN_NOT_CONNECTED", "Latency testing requires an active connection"));
  }
  VESK_TRY(auto cached, cached_account(app));
  if (!cached) return unexpected(node_data_not_ready());
  // One request measures the whole group. If the core answers {"A": 35, "B": 0} and the nodes are
  // A, B and C, the result holds A alone: B has no valid latency and C is not in the reply.
  VESK_TRY(auto delays,
           control_api::test_group_delay(client, mihomo_config::PROXY_GROUP, mihomo_config::CONNECTIVITY_CHECK_URL));
  if (!delays.is_object()) {
    return unexpected(app_error("MIHOMO_CONTROL_BAD_RESPONSE", "mihomo returned an invalid latency result"));
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& node : cached->buildable_nodes()) {
    // The core knows each node by its trimmed name, as the configuration lists it.
    auto member = delays.find(std::string(util::trim(node.node_name)));
    if (member == delays.end()) continue;
    if (auto ms = measured_delay(*member)) {
      out.push_back(json::sorted(json::to_ordered(NodeDelaySnapshot{nodeapi::node_identity(node), *ms})));
    }
  }
  return out;
}

Result<nlohmann::json> account_get_info(App& app) {
  VESK_TRY(auto cached, cached_account(app));
  if (!cached) return nlohmann::json(nullptr);
  return snapshot_value(*cached);
}

Result<nlohmann::json> account_action(App& app, http::Client& client, const json::Value& payload,
                                      AccountAction action) {
  auto guard = app.state().account_lock.lock();
  bool was_active = vpn::vpn_is_active(app);
  VESK_TRY(auto key, config_store::get_key(app.env()));
  if (!key) return unexpected(key_missing());
  bool activate = action == AccountAction::Activate;
  // Checked before the service is called, so a page still showing an earlier key cannot activate
  // or reset the account of the current one.
  VESK_TRY_VOID(check_requested_key(payload, activate ? ACTIVATE_CHANNEL : RESET_CHANNEL, *key));
  auto endpoint = nodeapi::endpoint_of(app.env());
  VESK_TRY_VOID(activate ? nodeapi::activate(client, endpoint, *key) : nodeapi::reset(client, endpoint, *key));
  // The action's own reply carries no account data onward; the account is fetched again so that
  // cache, state and answer show its effect.
  VESK_TRY(auto account, refresh_with_key(app, client, *key));
  VESK_TRY_VOID(write_refreshed_account_config(app, account, was_active));
  return snapshot_value(account);
}

Result<nlohmann::json> account_reset_url(App& app, http::Client& client) {
  return action_url(app, client, "get_reset_url");
}

Result<nlohmann::json> account_buypro_url(App& app, http::Client& client) {
  return action_url(app, client, "get_buypro_url");
}

Result<nlohmann::json> account_activate_url(App& app, http::Client& client) {
  return action_url(app, client, "get_activate_url");
}

Result<nlohmann::json> key_get(App& app) {
  VESK_TRY(auto key, config_store::get_key(app.env()));
  return nlohmann::json{{"key", key ? nlohmann::json(*key) : nlohmann::json(nullptr)}};
}

Result<nlohmann::json> key_replace(App& app, http::Client& client, const json::Value& payload) {
  auto guard = app.state().account_lock.lock();
  bool was_active = vpn::vpn_is_active(app);
  VESK_TRY(auto requested, parse_payload<KeyPayload>(payload, KEY_REPLACE_CHANNEL));
  VESK_TRY(auto key, nodeapi::validate_key(requested.key));
  // Asks with the new key before storing it, so a key the service refuses leaves the stored key
  // and cache untouched.
  VESK_TRY(auto account, nodeapi::fetch_info(client, nodeapi::endpoint_of(app.env()), key));
  if (enabled_without_nodes(account)) {
    return unexpected(app_error("NODE_API_EMPTY_NODES",
                                "The account service returned no usable node data; the stored key was not changed"));
  }
  // Does not go through refresh_with_key, which would write the cache without the key. From here
  // on the new key stays stored, even if a later step fails.
  VESK_TRY_VOID(store_key_with_account(app, account, key));
  VESK_TRY_VOID(hydrate_account_state(app, account));
  VESK_TRY_VOID(reconcile_selected_node(app, account));
  VESK_TRY_VOID(write_refreshed_account_config(app, account, was_active));
  (void)tray::refresh_tray(app);
  emit_account_state(app, account);
  return snapshot_value(account);
}

// Needs no stored key and stores none: the new key takes effect only once it is passed to
// key_replace.
Result<nlohmann::json> key_request_new(App& app, http::Client& client) {
  VESK_TRY(auto reply, nodeapi::request_action<nodeapi::GetAKeyResponse>(client, nodeapi::endpoint_of(app.env()),
                                                                         "getakey", std::nullopt));
  VESK_TRY(auto key, nodeapi::validate_key(reply.key));
  return nlohmann::json{{"key", key}};
}

}  // namespace vesk::commands::account
