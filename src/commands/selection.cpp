#include "commands/selection.hpp"

#include <algorithm>

#include "app.hpp"
#include "commands/commands.hpp"
#include "commands/events.hpp"
#include "commands/vpn.hpp"
#include "control_api/control_api.hpp"
#include "mihomo_config/names.hpp"
#include "nodeapi/nodes.hpp"
#include "store.hpp"
#include "tray/tray.hpp"
#include "util/text.hpp"

namespace vesk::commands::selection {

namespace {

// The buildable nodes of the cached account; NODE_DATA_NOT_READY without a cache.
Result<std::vector<nodeapi::NodeDto>> cached_buildable_nodes(App& app) {
  VESK_TRY(auto cached, store::read_json<nodeapi::MeResponse>(app.env(), store::ACCOUNT_CACHE_FILE));
  // No cache at all is an error of its own, apart from a cache whose buildable list is empty.
  if (!cached) return unexpected(app_error("NODE_DATA_NOT_READY", "Node data is not available yet"));
  return cached->buildable_nodes();
}

nlohmann::json snapshot_value(const settings::SelectionSnapshot& selection) {
  return json::sorted(json::to_ordered(selection));
}

}  // namespace

Result<nlohmann::json> selection_get(App& app) {
  VESK_TRY(auto stored, settings::load(app.env()));
  return snapshot_value(settings::SelectionSnapshot{stored.proxy_mode, stored.selected_node_id});
}

Result<nlohmann::json> selection_set(App& app, http::Client& client, const json::Value& payload) {
  VESK_TRY(auto requested, parse_payload<SelectionPayload>(payload, "selection:set"));
  VESK_TRY(auto changed, change_selection(app, client, requested.node_id, requested.mode));
  return snapshot_value(changed);
}

// An absent argument means "keep the stored value", so a null node does not clear the selection.
// The lock is held from the load to the events, which keeps settings_set from saving between this
// load and save.
Result<settings::SelectionSnapshot> change_selection(App& app, http::Client& client,
                                                     const std::optional<std::string>& node_id,
                                                     std::optional<settings::ProxyMode> mode) {
  auto& state = app.state();
  auto guard = state.settings_lock.lock();
  // Checked only when a node is given, so a change of mode alone needs no cached account while
  // disconnected.
  if (node_id) VESK_TRY_VOID(validate_selected_node(app, *node_id));
  VESK_TRY(auto previous, settings::load(app.env()));
  settings::UserSettings next = previous;
  if (node_id) next.selected_node_id = *node_id;
  if (mode) next.proxy_mode = *mode;

  VESK_TRY_VOID(apply_live_selection(app, client, next));
  auto saved = settings::save(app.env(), next);
  if (!saved) {
    // Put the core back to what is stored; when that cannot be read the
    // core is left alone and the read error is what the caller hears.
    auto stored = settings::load(app.env());
    if (!stored) return std::move(stored).error();
    (void)apply_live_selection(app, client, *stored);
    return std::move(saved).error();
  }
  VESK_TRY_VOID(hydrate_settings_state(app, *saved));
  // Must follow the save: the scheduler wakes and reads the stored settings again.
  state.settings_changed.notify();
  emit_settings_state(app, *saved);
  (void)tray::refresh_tray(app);
  return settings::SelectionSnapshot{saved->proxy_mode, saved->selected_node_id};
}

// Compares identifiers, not names, and only among buildable nodes; a cached node that cannot be
// built is refused.
Result<void> validate_selected_node(App& app, const std::string& node_id) {
  VESK_TRY(auto nodes, cached_buildable_nodes(app));
  bool selectable = std::any_of(nodes.begin(), nodes.end(),
                                [&](const nodeapi::NodeDto& node) { return nodeapi::node_identity(node) == node_id; });
  if (selectable) return {};
  return unexpected(app_error("NODE_NOT_SELECTABLE", "The selected node is unavailable for this account",
                              nlohmann::json{{"nodeId", node_id}}));
}

Result<void> apply_live_selection(App& app, http::Client& client, const settings::UserSettings& settings) {
  VESK_TRY(auto status, vpn::current_vpn_status(app));
  // Otherwise the choice reaches the core through its configuration at the next start.
  if (status.state != state::VpnState::Connected) return {};
  VESK_TRY(auto nodes, cached_buildable_nodes(app));
  if (nodes.empty()) return unexpected(app_error("NO_AVAILABLE_NODES", "No available nodes can be selected"));

  auto chosen = nodes.begin();
  if (settings.selected_node_id) {
    auto stored = std::find_if(nodes.begin(), nodes.end(), [&](const nodeapi::NodeDto& node) {
      return nodeapi::node_identity(node) == *settings.selected_node_id;
    });
    if (stored != nodes.end()) chosen = stored;
  }
  using settings::ProxyMode;
  std::string proxy_member = settings.proxy_mode == ProxyMode::Smart ? std::string(mihomo_config::AUTO_GROUP)
                                                                     : std::string(util::trim(chosen->node_name));
  VESK_TRY_VOID(control_api::select_proxy(client, mihomo_config::PROXY_GROUP, proxy_member));
  std::string_view final_member =
      settings.proxy_mode == ProxyMode::Global ? mihomo_config::PROXY_GROUP : mihomo_config::DIRECT_OUTBOUND;
  return control_api::select_proxy(client, mihomo_config::FINAL_GROUP, final_member);
}

}  // namespace vesk::commands::selection
