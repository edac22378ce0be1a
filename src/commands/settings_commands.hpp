// The "settings:get" and "settings:set" channels.
#pragma once

#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "result.hpp"

namespace vesk {
class App;
}

namespace vesk::commands::settings_commands {

// The stored settings with "startOnBoot" as the system has it.
Result<nlohmann::json> settings_get(App& app);

// Saves the payload's language, refresh interval, close-to-tray, launch at
// login and theme; mode and node stay as stored.
Result<nlohmann::json> settings_set(App& app, const json::Value& payload);

}  // namespace vesk::commands::settings_commands
