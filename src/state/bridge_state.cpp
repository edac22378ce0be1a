#include "state/bridge_state.hpp"

#include "util/time.hpp"

namespace vesk::state {

namespace {
nlohmann::ordered_json optional_json(const auto& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

void to_json(nlohmann::ordered_json& out, const VpnStatusSnapshot& status) {
  out = nlohmann::ordered_json::object();
  out["state"] = status.state;
  out["detail"] = optional_json(status.detail);
  out["connectedAtMs"] = optional_json(status.connected_at_ms);
}

void to_json(nlohmann::ordered_json& out, const RuntimeSnapshot& runtime) {
  out = nlohmann::ordered_json::object();
  out["state"] = runtime.state;
  out["progress"] = optional_json(runtime.progress);
  out["detail"] = optional_json(runtime.detail);
}

BridgeState::BridgeState(std::shared_ptr<http::Client> client, std::string system_locale)
    : tray_locale(std::move(system_locale)),
      traffic_snapshot(TrafficSnapshot{0, 0, now_ms_u64()}),
      http_client(std::move(client)) {}

}  // namespace vesk::state
