/*
 * Reads and saves the user's settings for the page. A save also switches launch at login, which
 * lives outside the settings file, so settings_set switches it first and sets it back to the
 * stored value if the save fails.
 */
#include "commands/settings_commands.hpp"

#include "app.hpp"
#include "commands/commands.hpp"
#include "commands/events.hpp"
#include "settings.hpp"
#include "tray/tray.hpp"

namespace vesk::commands::settings_commands {

Result<nlohmann::json> settings_get(App& app) {
  VESK_TRY(auto s, settings::load_for_ui(app.env()));
  return json::sorted(json::to_ordered(s));
}

Result<nlohmann::json> settings_set(App& app, const json::Value& payload) {
  auto& state = app.state();
  // Taken before the load, so a mode or node saved by change_selection meanwhile is not
  // overwritten with an older one.
  auto guard = state.settings_lock.lock();
  VESK_TRY(auto requested, parse_payload<settings::UserSettings>(payload, "settings:set"));
  VESK_TRY(auto stored, settings::load(app.env()));
  settings::UserSettings next = requested;
  // With smart stored and global in the payload, smart is saved.
  next.proxy_mode = stored.proxy_mode;
  next.selected_node_id = stored.selected_node_id;
  // A record that would be refused changes nothing: it is checked before
  // launch at login is switched.
  VESK_TRY_VOID(next.normalized());
  VESK_TRY_VOID(settings::apply_autostart(app.env(), requested.start_on_boot));

  auto saved = settings::save(app.env(), next);
  if (!saved) {
    (void)settings::apply_autostart(app.env(), stored.start_on_boot);
    return std::move(saved).error();
  }
  VESK_TRY_VOID(hydrate_settings_state(app, *saved));
  state.settings_changed.notify();
  (void)tray::refresh_tray(app);
  emit_settings_state(app, *saved);
  return json::sorted(json::to_ordered(*saved));
}

}  // namespace vesk::commands::settings_commands
