// Node and mode selection: validated, stored in settings.json, applied to
// the running core, mirrored to the tray and announced.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "json/value.hpp"
#include "result.hpp"
#include "settings.hpp"

namespace vesk {
class App;
}

namespace vesk::commands::selection {

// "selection:get".
Result<nlohmann::json> selection_get(App& app);
// "selection:set".
Result<nlohmann::json> selection_set(App& app, http::Client& client, const json::Value& payload);
// Stores a new node and/or mode (at least one given) under settings_lock.
Result<settings::SelectionSnapshot> change_selection(App& app, http::Client& client,
                                                     const std::optional<std::string>& node_id,
                                                     std::optional<settings::ProxyMode> mode);
// Succeeds when `node_id` names a buildable node of the cached account.
Result<void> validate_selected_node(App& app, const std::string& node_id);
// While connected, sets the core's "PROXY" and "FINAL" groups for `settings`.
Result<void> apply_live_selection(App& app, http::Client& client, const settings::UserSettings& settings);

}  // namespace vesk::commands::selection
