/*
 * Writes the connection and installation snapshots as JSON and gives the shared state its starting
 * values.
 */
#include "state/bridge_state.hpp"

#include "json/record.hpp"
#include "util/time.hpp"

namespace vesk::state {

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys.
void to_json(nlohmann::ordered_json& out, const VpnStatusSnapshot& status) {
  out = nlohmann::ordered_json::object();
  out["state"] = status.state;
  out["detail"] = json::or_null(status.detail);
  out["connectedAtMs"] = json::or_null(status.connected_at_ms);
}

void to_json(nlohmann::ordered_json& out, const RuntimeSnapshot& runtime) {
  out = nlohmann::ordered_json::object();
  out["state"] = runtime.state;
  out["progress"] = json::or_null(runtime.progress);
  out["detail"] = json::or_null(runtime.detail);
}

// The zero totals carry the construction time, so their age counts from start-up and not from time
// 0.
BridgeState::BridgeState(std::shared_ptr<http::Client> client, std::string system_locale)
    : tray_locale(std::move(system_locale)),
      traffic_snapshot(TrafficSnapshot{0, 0, now_ms_u64()}),
      http_client(std::move(client)) {}

}  // namespace vesk::state
