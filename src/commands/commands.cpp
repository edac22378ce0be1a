/*
 * Takes a request from the page, finds its channel name in a fixed table and runs the handler
 * listed there. handle_invoke passes that table to dispatch, which lends the handler the shared
 * HTTP client and hands back its outcome, error or not. The handlers are thin adapters: they give
 * commands with different parameters one signature, so that a plain function pointer fits in the
 * table. Checks, locks and state changes belong to the commands they call, except for one check
 * made on "selection:set" before its command runs.
 */
#include "commands/commands.hpp"

#include <array>

#include "app.hpp"
#include "commands/account.hpp"
#include "commands/selection.hpp"
#include "commands/settings_commands.hpp"
#include "commands/vpn.hpp"
#include "runtime/ensure.hpp"
#include "tray/tray.hpp"

namespace vesk::commands {

// A payload in which both fields are null is not refused here; selection_set_precheck turns it
// away for the channel.
bool decode(const json::Value& v, SelectionPayload& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "SelectionPayload");
  r.nullable("mode", out.mode).nullable("nodeId", out.node_id);
  return r.finish();
}

// Reads the key as text and adds no check of its content.
bool decode(const json::Value& v, KeyPayload& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "KeyPayload");
  r.required("key", out.key);
  return r.finish();
}

// The label ends up in the error's details: hydrate_settings_state passes "trayMode", which gives
// {"state": "trayMode"}.
AppError bridge_state_lock_error(std::string_view label) {
  return app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access the shared bridge state",
                   nlohmann::json{{"state", std::string(label)}});
}

namespace {

// These names are compared with the request's channel byte for byte, so a change here must be made
// on the page too. They are local to this source file; selection_set and settings_set spell their
// channel name again for their payload errors.
constexpr std::string_view VPN_START = "vpn:start";
constexpr std::string_view VPN_STOP = "vpn:stop";
constexpr std::string_view VPN_TOGGLE = "vpn:toggle";
constexpr std::string_view VPN_GET_STATUS = "vpn:getStatus";
constexpr std::string_view VPN_GET_TRAFFIC = "vpn:getTraffic";
constexpr std::string_view RUNTIME_ENSURE = "runtime:ensure";
constexpr std::string_view SELECTION_GET = "selection:get";
constexpr std::string_view SELECTION_SET = "selection:set";
constexpr std::string_view NODE_LIST = "node:list";
constexpr std::string_view NODE_REFRESH = "node:refresh";
constexpr std::string_view NODE_TEST_DELAY = "node:testDelay";
constexpr std::string_view ACCOUNT_GET_INFO = "account:getInfo";
constexpr std::string_view ACCOUNT_ACTIVATE = "account:activate";
constexpr std::string_view ACCOUNT_RESET = "account:reset";
constexpr std::string_view ACCOUNT_BUY_PRO_URL = "account:getBuyProUrl";
constexpr std::string_view ACCOUNT_RESET_URL = "account:getResetUrl";
constexpr std::string_view ACCOUNT_ACTIVATE_URL = "account:getActivateUrl";
constexpr std::string_view KEY_GET = "key:get";
constexpr std::string_view KEY_REPLACE = "key:replace";
constexpr std::string_view KEY_REQUEST_NEW = "key:requestNew";
constexpr std::string_view SETTINGS_GET = "settings:get";
constexpr std::string_view SETTINGS_SET = "settings:set";

// Decodes the payload only to check it, then passes the raw value on, and selection_set decodes it
// a second time. For example, {"mode": null, "nodeId": null} decodes but ends here with
// INVALID_IPC_PAYLOAD, while {"mode": null, "nodeId": "a"} goes on.
Result<nlohmann::json> selection_set_precheck(App& app, http::Client& client, const json::Value& payload) {
  VESK_TRY(auto selection, parse_payload<SelectionPayload>(payload, SELECTION_SET));
  // Without this check an empty request would still save the unchanged settings, restart the
  // account refresh wait and send both settings events.
  if (!selection.mode && !selection.node_id) {
    return app_error("INVALID_IPC_PAYLOAD", "A mode or node identifier is required",
                     nlohmann::json{{"channel", std::string(SELECTION_SET)}});
  }
  return selection::selection_set(app, client, payload);
}

// vpn_start holds vpn_lock until the start has succeeded or failed, so this call can block for
// long and a second start or stop waits behind it.
Result<nlohmann::json> vpn_start_handler(App& app, http::Client& client, const json::Value&) {
  return vpn::vpn_start(app, client);
}

// The stop also clears auto_reconnect, which keeps the watchdog from bringing the core back.
Result<nlohmann::json> vpn_stop_handler(App& app, http::Client& client, const json::Value&) {
  return vpn::vpn_stop(app, client);
}

// The direction comes from a fresh status probe. When the probe fails, the remembered state can
// only lead to a stop, never to a start.
Result<nlohmann::json> vpn_toggle_handler(App& app, http::Client& client, const json::Value&) {
  return vpn::vpn_toggle(app, client);
}

// More than a read: the probed status is also stored and sent to the page as an event.
Result<nlohmann::json> vpn_get_status_handler(App& app, http::Client&, const json::Value&) {
  return vpn::vpn_get_status(app);
}

// The core is asked only while the status is "connected"; otherwise both totals are 0.
Result<nlohmann::json> vpn_get_traffic_handler(App& app, http::Client& client, const json::Value&) {
  return vpn::vpn_get_traffic(app, client);
}

Result<nlohmann::json> settings_get_handler(App& app, http::Client&, const json::Value&) {
  return settings_commands::settings_get(app);
}

// Mode and node in the payload are read but replaced by the stored ones; they change through
// "selection:set".
Result<nlohmann::json> settings_set_handler(App& app, http::Client&, const json::Value& payload) {
  return settings_commands::settings_set(app, payload);
}

// Answers from the stored settings, not from what the running core has selected.
Result<nlohmann::json> selection_get_handler(App& app, http::Client&, const json::Value&) {
  return selection::selection_get(app);
}

Result<nlohmann::json> node_list_handler(App& app, http::Client&, const json::Value&) {
  return account::node_list(app);
}

Result<nlohmann::json> node_refresh_handler(App& app, http::Client& client, const json::Value&) {
  return account::node_refresh(app, client);
}

Result<nlohmann::json> node_test_delay_handler(App& app, http::Client& client, const json::Value&) {
  return account::node_test_delay(app, client);
}

Result<nlohmann::json> account_get_info_handler(App& app, http::Client&, const json::Value&) {
  return account::account_get_info(app);
}

// Activation and reset share account_action and differ only in the enum value; the payload goes
// through undecoded.
Result<nlohmann::json> account_activate_handler(App& app, http::Client& client, const json::Value& payload) {
  return account::account_action(app, client, payload, account::AccountAction::Activate);
}

Result<nlohmann::json> account_reset_handler(App& app, http::Client& client, const json::Value& payload) {
  return account::account_action(app, client, payload, account::AccountAction::Reset);
}

Result<nlohmann::json> account_buy_pro_url_handler(App& app, http::Client& client, const json::Value&) {
  return account::account_buypro_url(app, client);
}

Result<nlohmann::json> account_reset_url_handler(App& app, http::Client& client, const json::Value&) {
  return account::account_reset_url(app, client);
}

Result<nlohmann::json> account_activate_url_handler(App& app, http::Client& client, const json::Value&) {
  return account::account_activate_url(app, client);
}

Result<nlohmann::json> key_get_handler(App& app, http::Client&, const json::Value&) { return account::key_get(app); }

Result<nlohmann::json> key_replace_handler(App& app, http::Client& client, const json::Value& payload) {
  return account::key_replace(app, client, payload);
}

Result<nlohmann::json> runtime_ensure_handler(App& app, http::Client& client, const json::Value&) {
  return runtime::ensure(app, client);
}

Result<nlohmann::json> key_request_new_handler(App& app, http::Client& client, const json::Value&) {
  return account::key_request_new(app, client);
}

// In the order of the page's own channel table.
const std::array<Channel, 22> CHANNELS{{
    {VPN_START, vpn_start_handler, true},
    {VPN_STOP, vpn_stop_handler, true},
    {VPN_TOGGLE, vpn_toggle_handler, true},
    {VPN_GET_STATUS, vpn_get_status_handler},
    {VPN_GET_TRAFFIC, vpn_get_traffic_handler},
    {RUNTIME_ENSURE, runtime_ensure_handler},
    {SELECTION_GET, selection_get_handler},
    {SELECTION_SET, selection_set_precheck},
    {NODE_LIST, node_list_handler},
    {NODE_REFRESH, node_refresh_handler},
    {NODE_TEST_DELAY, node_test_delay_handler},
    {ACCOUNT_GET_INFO, account_get_info_handler},
    {ACCOUNT_ACTIVATE, account_activate_handler},
    {ACCOUNT_RESET, account_reset_handler},
    {ACCOUNT_BUY_PRO_URL, account_buy_pro_url_handler},
    {ACCOUNT_RESET_URL, account_reset_url_handler},
    {ACCOUNT_ACTIVATE_URL, account_activate_url_handler},
    {KEY_GET, key_get_handler},
    {KEY_REPLACE, key_replace_handler},
    {KEY_REQUEST_NEW, key_request_new_handler},
    {SETTINGS_GET, settings_get_handler},
    {SETTINGS_SET, settings_set_handler},
}};

}  // namespace

// The table has static lifetime, so the returned span stays valid.
std::span<const Channel> channels() { return CHANNELS; }

// Scans the table in order, which is cheap for 22 entries. The table is a parameter, so the
// routing does not depend on the application's own list. The state's http_client must be set
// before a known channel is called, because it is dereferenced for every handler, even those that
// ignore it.
Result<nlohmann::json> dispatch(std::span<const Channel> table, App& app, const state::IpcInvokeRequest& request) {
  // Hold the shared client for the whole call.
  std::shared_ptr<http::Client> client = app.state().http_client;
  for (const auto& channel : table) {
    // The first entry with the name wins; a later duplicate would never be reached.
    if (channel.name != request.channel) continue;
    auto outcome = channel.handler(app, *client, request.payload);
    // Only the three VPN switches set this flag; change_selection and settings_set refresh the
    // tray themselves. The refresh result is dropped so that a tray problem cannot turn a
    // successful start or stop into an error.
    if (outcome && channel.refresh_tray_after_success) (void)tray::refresh_tray(app);
    return outcome;
  }
  // Reached only when no entry matched; the name is echoed so the caller can see which request
  // failed.
  return app_error("UNKNOWN_IPC_CHANNEL", "The requested IPC channel is not implemented",
                   nlohmann::json{{"channel", request.channel}});
}

Result<nlohmann::json> handle_invoke(App& app, const state::IpcInvokeRequest& request) {
  return dispatch(channels(), app, request);
}

}  // namespace vesk::commands
