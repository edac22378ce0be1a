#include "commands/vpn.hpp"

#include <limits>

#include "app.hpp"
#include "commands/account.hpp"
#include "commands/commands.hpp"
#include "commands/events.hpp"
#include "commands/selection.hpp"
#include "config_store.hpp"
#include "control_api/adopt.hpp"
#include "control_api/control_api.hpp"
#include "control_api/ready.hpp"
#include "json/record.hpp"
#include "log.hpp"
#include "mihomo_config/document.hpp"
#include "mihomo_config/files.hpp"
#include "nodeapi/nodes.hpp"
#include "runtime/privileged.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "tray/tray.hpp"
#include "util/command.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "vpn_process/status.hpp"

namespace vesk::commands::vpn {

namespace {

using nlohmann::json;
using state::is_active_state;
using state::VpnState;

constexpr std::uint16_t kMixedPort = 7890;
constexpr std::uint64_t kWatchdogPeriodMs = 2000;
constexpr int kRecoveryAttempts = 5;
constexpr std::uint64_t kFirstRecoveryPauseMs = 2000;
constexpr std::string_view kRecoveryExhausted = "VPN recovery attempts were exhausted";

std::shared_ptr<spdlog::logger> vpn_log() { return log::get("vesk::commands::vpn"); }
std::shared_ptr<spdlog::logger> platform_log() { return log::get("vesk::platform::service"); }

json as_json(const state::VpnStatusSnapshot& status) { return vesk::json::sorted(vesk::json::to_ordered(status)); }

// The stored snapshot, or the lock error.
Result<state::VpnStatusSnapshot> stored_status(App& app) {
  auto stored = app.state().vpn_status.get();
  if (!stored) return unexpected(bridge_state_lock_error("vpnStatus"));
  return *stored;
}

// Emits the stored snapshot; nothing when its lock is poisoned.
void emit_stored_status(App& app) {
  if (auto stored = app.state().vpn_status.get()) emit_vpn_status(app, *stored);
}

Result<std::optional<nodeapi::MeResponse>> cached_account(App& app) {
  return store::read_json<nodeapi::MeResponse>(app.env(), store::ACCOUNT_CACHE_FILE);
}

// The account a start connects with: the cache, else a refresh with the
// stored key under account_lock.
Result<nodeapi::MeResponse> account_for_start(App& app, http::Client& client) {
  VESK_TRY(auto cached, cached_account(app));
  if (cached) return std::move(*cached);
  auto guard = app.state().account_lock.lock();
  VESK_TRY(auto key, config_store::get_key(app.env()));
  if (!key) return unexpected(app_error("KEY_MISSING", "No account key is stored"));
  return account::refresh_with_key(app, client, *key);
}

Result<void> check_account_usable(const nodeapi::MeResponse& account) {
  if (account.enable != 1) return unexpected(app_error("ACCOUNT_DISABLED", "The account key is disabled"));
  if (account.traffic.total != 0 && account.traffic.remaining == 0) {
    return unexpected(app_error("TRAFFIC_EXHAUSTED", "The account traffic quota is exhausted"));
  }
  if (account.buildable_nodes().empty()) {
    return unexpected(app_error("NO_AVAILABLE_NODES", "No available nodes can be used by this account"));
  }
  return {};
}

// The name under which the configuration lists the selected node, when the
// stored identifier names a buildable node.
std::optional<std::string> selected_node_name(const std::vector<nodeapi::NodeDto>& nodes,
                                              const settings::UserSettings& settings) {
  if (!settings.selected_node_id) return std::nullopt;
  for (const auto& node : nodes) {
    if (nodeapi::node_identity(node) == *settings.selected_node_id) return std::string(util::trim(node.node_name));
  }
  return std::nullopt;
}

// Once the exit clean-up has begun no connection may begin: a start that
// was waiting for vpn_lock behind the exit's stop must not bring the core
// back up.
Result<void> refuse_while_quitting(App& app) {
  if (!app.state().quitting.load()) return {};
  return app_error("APP_QUITTING", "The application is quitting");
}

// A start can fail after the core came up (a start that outlived its
// deadline, a set-up whose last step failed late): when the script says a
// core runs, it is stopped the way the user's stop does it, so the state
// and the machine agree. Nothing is asked when the script cannot answer.
void stop_core_left_by_failed_start(App& app) {
  auto& runtime = *app.env().privileged_runtime;
  auto reported = runtime.status(app);
  if (!reported || !*reported || !is_active_state((*reported)->state)) return;
  if (auto stopped = runtime.stop(app); !stopped) {
    platform_log()->warn("[mihomo] Failed to stop the {} runtime after a failed start: {}", util::PLATFORM_NAME,
                         debug_string(stopped.error()));
  }
}

}  // namespace

Result<state::VpnStatusSnapshot> current_vpn_status(App& app) {
  auto& state = app.state();
  VESK_TRY(auto reported, app.env().privileged_runtime->status(app));
  if (!reported) return stored_status(app);
  bool active = is_active_state(reported->state);
  bool was_active = state.runtime_active.exchange(active);
  (void)state.vpn_status.set(*reported);
  // A core this process did not start listens on the control API port and
  // secret of the process that started it: take those over, so selection,
  // latency tests and traffic reach it.
  if (active && !was_active) control_api::adopt_running_core_endpoint(app);
  return std::move(*reported);
}

bool vpn_is_active(App& app) {
  auto status = current_vpn_status(app);
  return status && is_active_state(status->state);
}

Result<json> vpn_get_status(App& app) {
  VESK_TRY(auto status, current_vpn_status(app));
  emit_vpn_status(app, status);
  tray::ensure_mac_traffic_title_polling(app);
  return as_json(status);
}

Result<json> vpn_get_traffic(App& app, http::Client& client) {
  VESK_TRY(auto status, current_vpn_status(app));
  control_api::Traffic totals;
  if (status.state == VpnState::Connected) {
    VESK_TRY(totals, control_api::get_traffic(client));
  }
  std::uint64_t sampled = now_ms_u64();
  (void)app.state().traffic_snapshot.set(state::TrafficSnapshot{totals.upload_total, totals.download_total, sampled});
  tray::ensure_mac_traffic_title_polling(app);
  return json{{"downloadTotal", totals.download_total}, {"sampledAtMs", sampled}, {"uploadTotal", totals.upload_total}};
}

Result<std::filesystem::path> write_account_config(App& app, const nodeapi::MeResponse& account, bool pending) {
  auto nodes = account.buildable_nodes();
  VESK_TRY(auto work_dir, vpn_process::mihomo_work_dir(app));
  auto active_path = work_dir / mihomo_config::ACTIVE_CONFIG_FILE;
  if (account.enable != 1 || nodes.empty()) {
    VESK_TRY_VOID(mihomo_config::discard_pending_config(work_dir));
    return active_path;
  }
  VESK_TRY(auto user_settings, settings::load(app.env()));

  mihomo_config::AccountConfigInput input;
  input.account_uuid = account.uuid;
  if (const auto& network = account.network_setting) {
    input.reality_settings = network->reality_settings ? &*network->reality_settings : nullptr;
    input.transport_path = network->path;
    if (network->grpc_settings) input.grpc_service_name = network->grpc_settings->service_name;
  }
  input.selected_node_name = selected_node_name(nodes, user_settings);
  input.mixed_port = kMixedPort;
  input.tun_enabled = true;
  input.proxy_mode = user_settings.proxy_mode;

  auto text = mihomo_config::render_account_config(nodes, input);
  if (!text) {
    if (text.error().code == "NO_RENDERABLE_NODES") VESK_TRY_VOID(mihomo_config::discard_pending_config(work_dir));
    return unexpected(std::move(text).error());
  }
  if (pending) return mihomo_config::write_config_file(work_dir, mihomo_config::PENDING_CONFIG_FILE, *text);
  VESK_TRY(auto written, mihomo_config::write_config_file(work_dir, mihomo_config::ACTIVE_CONFIG_FILE, *text));
  VESK_TRY_VOID(mihomo_config::discard_pending_config(work_dir));
  return written;
}

Result<json> start_runtime_inner(App& app, http::Client& client) {
  auto& state = app.state();
  auto& runtime = *app.env().privileged_runtime;
  VESK_TRY_VOID(refuse_while_quitting(app));
  VESK_TRY(auto account, account_for_start(app, client));
  VESK_TRY_VOID(check_account_usable(account));
  VESK_TRY(auto user_settings, settings::load(app.env()));
  VESK_TRY(auto binary, vpn_process::ensure_runtime_binary_staged(app));

  std::filesystem::path config_path;
  {
    auto guard = state.account_lock.lock();
    // A refresh that landed since the account was read must not be lost:
    // write from the freshest cache.
    VESK_TRY(auto fresh, cached_account(app));
    VESK_TRY(config_path, write_account_config(app, fresh ? *fresh : account, false));
  }

  if (auto started = runtime.start(app); !started) {
    stop_core_left_by_failed_start(app);
    return unexpected(std::move(started).error());
  }
  if (auto ready = control_api::wait_for_control_api_ready(client, app.clock()); !ready) {
    if (auto stopped = runtime.run_privileged(app, "stop"); !stopped) {
      platform_log()->warn("[mihomo] Failed to clean up {} runtime after startup failure: {}", util::PLATFORM_NAME,
                           debug_string(stopped.error()));
    }
    return unexpected(std::move(ready).error());
  }

  state.runtime_active.store(true);
  vpn_process::set_vpn_status(state, VpnState::Connected);
  platform_log()->info("[mihomo] {} privileged TUN runtime started binary={} config={}", util::PLATFORM_NAME,
                       util::path_to_string(binary), util::path_to_string(config_path));

  if (auto applied = selection::apply_live_selection(app, client, user_settings); !applied) {
    if (auto stopped = runtime.stop(app); !stopped) {
      vpn_log()->warn("[vpn] Failed to stop runtime after selector initialization failed: {}",
                      debug_string(stopped.error()));
    }
    return unexpected(std::move(applied).error());
  }
  return vpn_get_status(app);
}

namespace {

// The stop sequence. Without `report` it ends once the core is stopped and the
// staged configuration applied, leaving the status to the caller (and
// emitting nothing); with it, it reports Disconnected through the final
// status read.
Result<json> stop_sequence(App& app, bool report) {
  auto& state = app.state();
  auto& runtime = *app.env().privileged_runtime;
  auto guard = state.account_lock.lock();

  auto reported = runtime.status(app);
  bool must_stop =
      state.runtime_active.load() || !reported || (*reported && (*reported)->state != VpnState::Disconnected);
  if (must_stop) VESK_TRY_VOID(runtime.stop(app));

  VESK_TRY(auto work_dir, vpn_process::mihomo_work_dir(app));
  VESK_TRY_VOID(mihomo_config::apply_pending_config(work_dir));
  vpn_process::set_runtime_flags(state, false);
  if (!report) return json();
  vpn_process::set_vpn_status(state, VpnState::Disconnected);

  auto final_status = vpn_get_status(app);
  if (final_status) return final_status;
  vpn_log()->warn("[vpn] Final status probe failed after stopping the runtime: {}", debug_string(final_status.error()));
  VESK_TRY(auto stored, stored_status(app));
  emit_vpn_status(app, stored);
  return as_json(stored);
}

}  // namespace

Result<json> stop_runtime_inner(App& app, http::Client&) { return stop_sequence(app, true); }

Result<json> vpn_start(App& app, http::Client& client) {
  auto& state = app.state();
  auto guard = state.vpn_lock.lock();
  VESK_TRY_VOID(refuse_while_quitting(app));
  state.auto_reconnect.store(true);
  vpn_process::set_vpn_status(state, VpnState::Connecting);
  VESK_TRY(auto connecting, stored_status(app));
  emit_vpn_status(app, connecting);

  auto started = start_runtime_inner(app, client);
  if (!started) {
    state.auto_reconnect.store(false);
    vpn_process::set_vpn_status(state, VpnState::Error, started.error().message);
    emit_stored_status(app);
  }
  return started;
}

Result<json> vpn_stop(App& app, http::Client& client) {
  auto guard = app.state().vpn_lock.lock();
  app.state().auto_reconnect.store(false);
  return stop_runtime_inner(app, client);
}

Result<json> vpn_toggle(App& app, http::Client& client) {
  auto status = current_vpn_status(app);
  if (status) {
    return is_active_state(status->state) ? vpn_stop(app, client) : vpn_start(app, client);
  }
  bool active = app.state().runtime_active.load();
  if (!active) {
    auto stored = app.state().vpn_status.get();
    active = stored && is_active_state(stored->state);
  }
  if (!active) return unexpected(std::move(status).error());
  vpn_log()->warn("[vpn] Status probe failed while toggling an active runtime; attempting stop: {}",
                  debug_string(status.error()));
  return vpn_stop(app, client);
}

Result<json> start_runtime_locked(App& app, http::Client& client) {
  auto guard = app.state().vpn_lock.lock();
  return start_runtime_inner(app, client);
}

Result<json> stop_runtime_locked(App& app, http::Client& client) {
  auto guard = app.state().vpn_lock.lock();
  return stop_runtime_inner(app, client);
}

namespace {

// One repair of a silent core; true when the core answers again or a start
// succeeded. `last_error` keeps the message of the latest failed start;
// `stopped` tells that an attempt stopped the core.
bool repair(App& app, http::Client& client, std::optional<std::string>& last_error, bool& stopped) {
  auto& state = app.state();
  for (int index = 0; index < kRecoveryAttempts; ++index) {
    std::uint64_t pause = kFirstRecoveryPauseMs << index;
    if (!app.tasks().sleep(app.clock(), pause)) return false;
    if (!state.auto_reconnect.load()) return false;
    if (control_api::control_api_version_reachable(client)) {
      // A stop that ran while the probe was out wins: the status is written
      // under vpn_lock, and only while the user still wants the connection.
      auto guard = state.vpn_lock.lock();
      if (!state.auto_reconnect.load()) return false;
      vpn_process::set_vpn_status(state, VpnState::Connected);
      return true;
    }
    {
      // The stop of an attempt is a step of the repair, not a disconnection:
      // the status stays Reconnecting and nothing is emitted, so the page
      // shows Disconnected only after a stop that ends the connection, once
      // its core has ended. A stop that took the lock first has done that.
      auto guard = state.vpn_lock.lock();
      if (!state.auto_reconnect.load()) return false;
      if (auto done = stop_sequence(app, false); !done) {
        vpn_log()->warn("[watchdog] Failed to stop unhealthy runtime: {}", debug_string(done.error()));
      } else {
        stopped = true;
      }
      vpn_process::set_vpn_status(state, VpnState::Reconnecting, last_error);
    }
    if (!state.auto_reconnect.load()) return false;

    std::optional<Result<json>> started;
    {
      auto guard = state.vpn_lock.lock();
      // A stop that took the lock while this attempt waited for it ends the
      // repair: the user no longer wants to be connected.
      if (!state.auto_reconnect.load()) return false;
      started = start_runtime_inner(app, client);
    }
    if (*started) return true;
    const AppError& error = started->error();
    vpn_log()->warn("[watchdog] Reconnect attempt {} failed: {}", index + 1, debug_string(error));
    last_error = error.message;
    vpn_process::set_vpn_status(state, VpnState::Reconnecting, error.message);
    emit_stored_status(app);
  }
  return false;
}

void watchdog(App& app) {
  auto& state = app.state();
  while (app.tasks().sleep(app.clock(), kWatchdogPeriodMs)) {
    if (!state.auto_reconnect.load() || state.recovering.load()) continue;
    auto stored = state.vpn_status.get();
    if ((stored ? stored->state : VpnState::Error) == VpnState::Connecting) continue;
    // Hold the client for the whole check and repair.
    std::shared_ptr<http::Client> client = state.http_client;
    if (control_api::control_api_version_reachable(*client)) continue;
    if (state.recovering.exchange(true)) continue;

    {
      // A start or stop that ran while the probe was out wins: its status
      // stands, and a stop's Disconnected is not turned into
      // Reconnecting of a connection nobody wants.
      auto guard = state.vpn_lock.lock();
      auto now = state.vpn_status.get();
      bool overtaken = !state.auto_reconnect.load() || !stored || !now || now->state != stored->state ||
                       now->connected_at_ms != stored->connected_at_ms;
      if (overtaken) {
        state.recovering.store(false);
        continue;
      }
      vpn_process::set_vpn_status(state, VpnState::Reconnecting);
    }
    emit_stored_status(app);
    (void)tray::refresh_tray(app);

    std::optional<std::string> last_error;
    bool stopped = false;
    bool repaired = repair(app, *client, last_error, stopped);
    if (!repaired && state.auto_reconnect.load() && !app.tasks().stop_requested()) {
      state.auto_reconnect.store(false);
      vpn_process::set_vpn_status(state, VpnState::Error, last_error.value_or(std::string(kRecoveryExhausted)));
    } else if (!repaired && stopped) {
      // Given up on after an attempt stopped the core, and nothing stopped it
      // since: it has ended.
      auto guard = state.vpn_lock.lock();
      auto now = state.vpn_status.get();
      if (now && now->state == VpnState::Reconnecting) vpn_process::set_vpn_status(state, VpnState::Disconnected);
    }
    emit_stored_status(app);
    state.recovering.store(false);
    (void)tray::refresh_tray(app);
  }
}

}  // namespace

void spawn_tun_recovery_watchdog(App& app) {
  app.tasks().spawn("vpn-watchdog", [&app] { watchdog(app); });
}

}  // namespace vesk::commands::vpn
