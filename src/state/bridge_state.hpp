// BridgeState: the one shared state of the application. The operation locks
// order the long operations; the snapshots and the tray's copies sit behind
// short locks; the flags and counters are atomic; the HTTP client is shared
// by every request.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/menu.hpp"
#include "state/vpn_state.hpp"
#include "tasks/sync.hpp"

namespace vesk::http {
class Client;
}

namespace vesk::state {

// The connection status: its state, the state's detail (an error's message)
// and the time of the connection.
struct VpnStatusSnapshot {
  VpnState state = VpnState::Disconnected;
  std::optional<std::string> detail;
  std::optional<std::uint64_t> connected_at_ms;

  bool operator==(const VpnStatusSnapshot&) const = default;
};
void to_json(nlohmann::ordered_json& out, const VpnStatusSnapshot& status);

// Progress of the core installation.
struct RuntimeSnapshot {
  std::string state = "idle";
  std::optional<std::uint8_t> progress;
  std::optional<std::string> detail;

  bool operator==(const RuntimeSnapshot&) const = default;
};
void to_json(nlohmann::ordered_json& out, const RuntimeSnapshot& runtime);

// The last cumulative totals read from the core.
struct TrafficSnapshot {
  std::uint64_t upload_total = 0;
  std::uint64_t download_total = 0;
  std::uint64_t updated_at_ms = 0;
};

// One node as the tray lists it.
struct TrayNodeOption {
  std::string id;
  std::string name;
  std::optional<std::string> country;

  bool operator==(const TrayNodeOption&) const = default;
};

// A decoded tray icon image: RGBA pixels, row by row, and the file they
// came from (the indicator shows images from files).
struct TrayIconImage {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  bool operator==(const TrayIconImage&) const = default;
};

class BridgeState {
 public:
  // `system_locale` is the language the tray starts with.
  BridgeState(std::shared_ptr<http::Client> client, std::string system_locale);
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  tasks::OperationLock vpn_lock{tasks::LockRank::Vpn, "vpn_lock"};
  tasks::OperationLock settings_lock{tasks::LockRank::Settings, "settings_lock"};
  tasks::OperationLock account_lock{tasks::LockRank::Account, "account_lock"};
  tasks::Guarded<VpnStatusSnapshot> vpn_status;
  tasks::Guarded<std::map<std::string, TrayIconImage>> tray_icon_cache;
  tasks::Guarded<std::optional<Menu>> tray_menu;
  tasks::Guarded<std::monostate> tray_refresh_lock;
  tasks::Guarded<std::string> tray_mode{"mode.smart"};
  tasks::Guarded<std::string> tray_locale;
  tasks::Guarded<std::vector<TrayNodeOption>> tray_nodes;
  tasks::Guarded<std::optional<std::string>> tray_selected_node_id;
  tasks::Guarded<TrafficSnapshot> traffic_snapshot;
  std::atomic<std::uint64_t> traffic_title_generation{0};
  std::atomic<std::uint64_t> fit_window_generation{0};
  tasks::Notifier settings_changed;
  std::shared_ptr<http::Client> http_client;
  tasks::OperationLock runtime_ensure_lock{tasks::LockRank::RuntimeEnsure, "runtime_ensure_lock"};
  tasks::Guarded<RuntimeSnapshot> runtime_snapshot;

  std::atomic<bool> runtime_active{false};
  std::atomic<bool> auto_reconnect{false};
  std::atomic<bool> recovering{false};
  std::atomic<bool> tray_toggle_busy{false};
  std::atomic<bool> traffic_title_polling{false};
  std::atomic<bool> quitting{false};
  std::atomic<bool> main_window_creating{false};
};

}  // namespace vesk::state
