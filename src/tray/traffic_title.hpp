// The transferred total beside the tray icon while connected: a poller task
// reads the core's byte totals every five seconds and writes them as the
// icon's title; in every other state the title is empty. Starting and
// stopping use the generation counter and the polling flag only, no lock.
#pragma once

#include <cstdint>
#include <string>

#include "http/client.hpp"
#include "state/bridge_state.hpp"

namespace vesk {
class App;
}

namespace vesk::tray {

// The pause between the end of one poll and the start of the next.
inline constexpr std::uint64_t TRAFFIC_POLL_INTERVAL_MS = 5000;

// "0B", "1.50KB", "734MB", "3072TB": units of 1024 up to TB, two decimals
// below 10, one below 100, none from 100 on or in bytes; always a decimal
// point, whatever the process locale.
std::string format_traffic_title(std::uint64_t total);

// Writes the title from the stored totals while connected, else empties
// it; nothing without the tray icon.
void update_mac_traffic_title(App& app);
// Empties the title when the tray icon exists.
void clear_mac_traffic_title(App& app);
// Starts the poller for Connected (once, and only with the tray icon); any
// other state retires every poller and empties the title.
void sync_mac_traffic_title_polling(App& app, state::BridgeState& state, state::VpnState status);
// One poll: read the totals while connected, store them, write the title.
void refresh_mac_traffic_title(App& app, const http::Client& client);

}  // namespace vesk::tray
