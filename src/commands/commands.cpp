#include "commands/commands.hpp"

#include <array>

#include "app.hpp"
#include "commands/settings_commands.hpp"
#include "tray/tray.hpp"

namespace vesk::commands {

bool decode(const json::Value& v, SelectionPayload& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "SelectionPayload");
  r.nullable("mode", out.mode).nullable("nodeId", out.node_id);
  return r.finish();
}

bool decode(const json::Value& v, KeyPayload& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "KeyPayload");
  r.required("key", out.key);
  return r.finish();
}

AppError bridge_state_lock_error(std::string_view label) {
  return app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access the shared bridge state",
                   nlohmann::json{{"state", std::string(label)}});
}

namespace {

AppError not_built_error(std::string_view channel) {
  return app_error("IPC_CHANNEL_NOT_BUILT", "The handler of this IPC channel is not built yet",
                   nlohmann::json{{"channel", std::string(channel)}});
}

// A channel whose handler is not part of this build yet.
template <const std::string_view& Name>
Result<nlohmann::json> not_built(App&, http::Client&, const json::Value&) {
  return not_built_error(Name);
}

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

Result<nlohmann::json> selection_set_precheck(App&, http::Client&, const json::Value& payload) {
  VESK_TRY(auto selection, parse_payload<SelectionPayload>(payload, SELECTION_SET));
  if (!selection.mode && !selection.node_id) {
    return app_error("INVALID_IPC_PAYLOAD", "A mode or node identifier is required",
                     nlohmann::json{{"channel", std::string(SELECTION_SET)}});
  }
  return not_built_error(SELECTION_SET);
}

Result<nlohmann::json> settings_get_handler(App& app, http::Client&, const json::Value&) {
  return settings_commands::settings_get(app);
}

Result<nlohmann::json> settings_set_handler(App& app, http::Client&, const json::Value& payload) {
  return settings_commands::settings_set(app, payload);
}

// In the order of the page's own channel table.
const std::array<Channel, 22> CHANNELS{{
    {VPN_START, not_built<VPN_START>, true},
    {VPN_STOP, not_built<VPN_STOP>, true},
    {VPN_TOGGLE, not_built<VPN_TOGGLE>, true},
    {VPN_GET_STATUS, not_built<VPN_GET_STATUS>},
    {VPN_GET_TRAFFIC, not_built<VPN_GET_TRAFFIC>},
    {RUNTIME_ENSURE, not_built<RUNTIME_ENSURE>},
    {SELECTION_GET, not_built<SELECTION_GET>},
    {SELECTION_SET, selection_set_precheck},
    {NODE_LIST, not_built<NODE_LIST>},
    {NODE_REFRESH, not_built<NODE_REFRESH>},
    {NODE_TEST_DELAY, not_built<NODE_TEST_DELAY>},
    {ACCOUNT_GET_INFO, not_built<ACCOUNT_GET_INFO>},
    {ACCOUNT_ACTIVATE, not_built<ACCOUNT_ACTIVATE>},
    {ACCOUNT_RESET, not_built<ACCOUNT_RESET>},
    {ACCOUNT_BUY_PRO_URL, not_built<ACCOUNT_BUY_PRO_URL>},
    {ACCOUNT_RESET_URL, not_built<ACCOUNT_RESET_URL>},
    {ACCOUNT_ACTIVATE_URL, not_built<ACCOUNT_ACTIVATE_URL>},
    {KEY_GET, not_built<KEY_GET>},
    {KEY_REPLACE, not_built<KEY_REPLACE>},
    {KEY_REQUEST_NEW, not_built<KEY_REQUEST_NEW>},
    {SETTINGS_GET, settings_get_handler},
    {SETTINGS_SET, settings_set_handler},
}};

}  // namespace

std::span<const Channel> channels() { return CHANNELS; }

Result<nlohmann::json> dispatch(std::span<const Channel> table, App& app, const state::IpcInvokeRequest& request) {
  // Hold the shared client for the whole call.
  std::shared_ptr<http::Client> client = app.state().http_client;
  for (const auto& channel : table) {
    if (channel.name != request.channel) continue;
    auto outcome = channel.handler(app, *client, request.payload);
    if (outcome && channel.refresh_tray_after_success) (void)tray::refresh_tray(app);
    return outcome;
  }
  return app_error("UNKNOWN_IPC_CHANNEL", "The requested IPC channel is not implemented",
                   nlohmann::json{{"channel", request.channel}});
}

Result<nlohmann::json> handle_invoke(App& app, const state::IpcInvokeRequest& request) {
  return dispatch(channels(), app, request);
}

}  // namespace vesk::commands
