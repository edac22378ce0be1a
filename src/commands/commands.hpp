// The command bridge: the dispatch of the 22 IPC channels, payload reading,
// and the error of a broken shared-state lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "result.hpp"
#include "settings.hpp"
#include "state/ipc.hpp"

namespace vesk {
class App;
}
namespace vesk::http {
class Client;
}

namespace vesk::commands {

// The payload of "selection:set".
struct SelectionPayload {
  std::optional<settings::ProxyMode> mode;
  std::optional<std::string> node_id;
};
bool decode(const json::Value& v, SelectionPayload& out, json::Context& ctx);

// The payload of "key:replace", and the key check of "account:activate" and
// "account:reset".
struct KeyPayload {
  std::string key;
};
bool decode(const json::Value& v, KeyPayload& out, json::Context& ctx);

// Reads a payload into a record: an object by key, or an array holding
// exactly one element per field; INVALID_IPC_PAYLOAD otherwise.
template <class T>
Result<T> parse_payload(const json::Value& payload, std::string_view channel) {
  T out{};
  json::Context ctx;
  ctx.exact_arrays = true;
  if (!decode(payload, out, ctx)) {
    return app_error("INVALID_IPC_PAYLOAD", "The IPC payload is invalid",
                     nlohmann::json{{"channel", std::string(channel)}, {"reason", ctx.error()}});
  }
  return out;
}

// BRIDGE_STATE_LOCK_FAILED for the short lock named by `label`.
AppError bridge_state_lock_error(std::string_view label);

// One channel: its name, its handler, and whether a success is followed by a
// tray refresh.
struct Channel {
  using Handler = Result<nlohmann::json> (*)(App& app, http::Client& client, const json::Value& payload);
  std::string_view name;
  Handler handler;
  bool refresh_tray_after_success = false;
};

// The application's 22 channels.
std::span<const Channel> channels();

// Routes one request through `table`: an unknown channel gives
// UNKNOWN_IPC_CHANNEL; otherwise the handler's outcome, unchanged.
Result<nlohmann::json> dispatch(std::span<const Channel> table, App& app, const state::IpcInvokeRequest& request);

// The one entry from the page into the native side.
Result<nlohmann::json> handle_invoke(App& app, const state::IpcInvokeRequest& request);

}  // namespace vesk::commands
