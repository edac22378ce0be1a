#include "tray/traffic_title.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <memory>

#include "app.hpp"
#include "control_api/control_api.hpp"
#include "tray/tray.hpp"
#include "util/time.hpp"

namespace vesk::tray {

namespace {

bool connected(state::BridgeState& state) {
  auto status = state.vpn_status.get();
  return status && status->state == state::VpnState::Connected;
}

void set_title_if_tray(App& app, const std::string& title) {
  auto& shell = app.shell();
  shell.run_on_main([&] {
    if (shell.has_tray(TRAY_ID)) (void)shell.set_tray_title(TRAY_ID, title);
  });
}

void poll(App& app, const std::shared_ptr<http::Client>& client, std::uint64_t generation) {
  auto& state = app.state();
  for (;;) {
    if (state.traffic_title_generation.load() != generation || !state.traffic_title_polling.load()) return;
    refresh_mac_traffic_title(app, *client);
    if (!app.tasks().sleep(app.clock(), TRAFFIC_POLL_INTERVAL_MS)) return;
  }
}

}  // namespace

std::string format_traffic_title(std::uint64_t total) {
  if (total == 0) return "0B";
  static constexpr std::array<std::string_view, 5> kUnits{"B", "KB", "MB", "GB", "TB"};
  double x = static_cast<double>(total);
  std::size_t unit = 0;
  if (total >= 1024) {
    x /= 1024.0;
    unit = 1;
    while (x >= 1024.0 && unit < 4) {
      x /= 1024.0;
      ++unit;
    }
  }
  // Decimals follow the unrounded value. 15000000 bytes become 14.305 at MB, so one decimal gives
  // "14.3MB"; 10239 bytes are 9.999 at KB, so two decimals give "10.00KB".
  int decimals = unit == 0 || x >= 100.0 ? 0 : x >= 10.0 ? 1 : 2;
  // to_chars never looks at the locale, and rounds the exact binary value
  // to the nearest, ties to even.
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, decimals);
  return std::string(buffer, written.ptr) + std::string(kUnits[unit]);
}

void update_mac_traffic_title(App& app) {
  auto& state = app.state();
  const bool is_connected = connected(state);
  std::string title;
  if (is_connected) {
    auto totals = state.traffic_snapshot.get();
    std::uint64_t up = totals ? totals->upload_total : 0;
    std::uint64_t down = totals ? totals->download_total : 0;
    // Saturates at the maximum, since a wrapped sum would show a tiny total.
    std::uint64_t sum =
        up > std::numeric_limits<std::uint64_t>::max() - down ? std::numeric_limits<std::uint64_t>::max() : up + down;
    title = format_traffic_title(sum);
  }
  set_title_if_tray(app, title);
}

void clear_mac_traffic_title(App& app) { set_title_if_tray(app, std::string()); }

void sync_mac_traffic_title_polling(App& app, state::BridgeState& state, state::VpnState status) {
  if (status != state::VpnState::Connected) {
    state.traffic_title_generation.fetch_add(1);
    state.traffic_title_polling.store(false);
    clear_mac_traffic_title(app);
    return;
  }
  bool has_tray = false;
  app.shell().run_on_main([&] { has_tray = app.shell().has_tray(TRAY_ID); });
  if (!has_tray) return;
  if (state.traffic_title_polling.exchange(true)) return;
  const std::uint64_t generation = state.traffic_title_generation.fetch_add(1) + 1;
  update_mac_traffic_title(app);
  app.tasks().spawn("tray-traffic", [&app, client = state.http_client, generation] { poll(app, client, generation); });
}

void refresh_mac_traffic_title(App& app, const http::Client& client) {
  auto& state = app.state();
  auto status = state.vpn_status.get();
  if (status && status->state == state::VpnState::Connected) {
    if (auto totals = control_api::get_traffic(client)) {
      (void)state.traffic_snapshot.set(
          state::TrafficSnapshot{totals->upload_total, totals->download_total, now_ms_u64()});
    }
  }
  update_mac_traffic_title(app);
}

}  // namespace vesk::tray
