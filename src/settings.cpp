/*
 * Converts the user's settings between JSON and the record, and keeps the stored record in one
 * canonical form. Both load() and save() pass through normalized(), so callers get a trimmed node
 * and a bare language code, or an error. Launch at login has a second source: load_for_ui()
 * replaces the stored flag with the operating system's answer, and apply_autostart() changes the
 * system's setting without touching the file.
 */
#include "settings.hpp"

#include <algorithm>

#include "store.hpp"
#include "util/text.hpp"

namespace vesk::settings {

std::string_view to_string(ProxyMode mode) { return json::enum_name(mode, PROXY_MODE_NAMES); }
std::string_view to_string(AppTheme theme) { return json::enum_name(theme, APP_THEME_NAMES); }
std::string_view to_string(AutoRefreshInterval interval) { return json::enum_name(interval, AUTO_REFRESH_NAMES); }

bool decode(const json::Value& v, ProxyMode& out, json::Context& ctx) {
  return json::decode_enum(v, out, ctx, PROXY_MODE_NAMES);
}
bool decode(const json::Value& v, AppTheme& out, json::Context& ctx) {
  return json::decode_enum(v, out, ctx, APP_THEME_NAMES);
}
bool decode(const json::Value& v, AutoRefreshInterval& out, json::Context& ctx) {
  return json::decode_enum(v, out, ctx, AUTO_REFRESH_NAMES);
}

// The keys must stay the same as those to_json writes, or a saved record would not read back.
bool decode(const json::Value& v, UserSettings& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "UserSettings");
  r.optional("proxyMode", out.proxy_mode)
      .optional("selectedNodeId", out.selected_node_id)
      .optional("locale", out.locale)
      .optional("autoRefresh", out.auto_refresh)
      .optional("closeToTray", out.close_to_tray)
      .optional("startOnBoot", out.start_on_boot)
      .optional("theme", out.theme);
  return r.finish();
}

namespace {
// The match is exact and case-sensitive, so callers lower the language first.
bool is_supported(std::string_view language) {
  return std::find(SUPPORTED_LOCALES.begin(), SUPPORTED_LOCALES.end(), language) != SUPPORTED_LOCALES.end();
}

AppError settings_invalid(std::string_view message) { return app_error("SETTINGS_INVALID", message); }
}  // namespace

void to_json(nlohmann::ordered_json& out, const UserSettings& s) {
  // Starting from a fresh object drops whatever `out` held; the keys then keep the order of the
  // assignments below.
  out = nlohmann::ordered_json::object();
  out["proxyMode"] = to_string(s.proxy_mode);
  out["selectedNodeId"] = json::or_null(s.selected_node_id);
  out["locale"] = json::or_null(s.locale);
  out["autoRefresh"] = to_string(s.auto_refresh);
  out["closeToTray"] = s.close_to_tray;
  out["startOnBoot"] = s.start_on_boot;
  out["theme"] = to_string(s.theme);
}

Result<UserSettings> UserSettings::normalized() const {
  // Work happens on a copy, so the fields not checked here carry over and a refused record leaves
  // the original unchanged.
  UserSettings out = *this;
  if (selected_node_id) {
    auto node = util::trim(*selected_node_id);
    // Length is counted in bytes after trimming: 256 pass and 257 are refused. A node of blanks
    // alone becomes none, not an error.
    if (node.empty()) {
      out.selected_node_id.reset();
    } else if (node.size() > 256 || util::has_control_character(node)) {
      return settings_invalid("The selected node identifier is invalid");
    } else {
      out.selected_node_id = std::string(node);
    }
  }
  if (locale) {
    auto tag = util::trim(*locale);
    if (tag.empty()) {
      out.locale.reset();
    } else {
      // Only ASCII letters, digits and hyphens pass, so "pt_BR" is refused here although
      // locale_from_identifier accepts the underscore.
      bool well_formed =
          tag.size() <= 35 && std::all_of(tag.begin(), tag.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
          });
      if (!well_formed) return settings_invalid("The locale identifier is invalid");
      // Without a hyphen, find gives npos and the whole tag is taken. "PT-br" becomes "pt"; "-BR"
      // leaves an empty language, which is refused as unsupported.
      auto language = util::ascii_lower(tag.substr(0, tag.find('-')));
      if (!is_supported(language)) return settings_invalid("The selected locale is not supported");
      out.locale = std::move(language);
    }
  }
  return out;
}

Result<UserSettings> load(const Environment& env) {
  VESK_TRY(auto stored, store::read_json<UserSettings>(env, store::SETTINGS_FILE));
  // A stored record that breaks the rules gives SETTINGS_INVALID; the defaults stand in only when
  // there is no record.
  return stored.value_or(UserSettings{}).normalized();
}

Result<UserSettings> save(const Environment& env, const UserSettings& record) {
  // Normalising comes first, so a refused record never reaches the file.
  VESK_TRY(auto normalized, record.normalized());
  VESK_TRY_VOID(store::write_json(env, store::SETTINGS_FILE, normalized));
  return normalized;
}

Result<UserSettings> load_for_ui(const Environment& env) {
  VESK_TRY(auto settings, load(env));
  auto enabled = env.launch_at_login->is_enabled();
  // If the system's state cannot be read, the whole load fails; the stored flag is not used as a
  // fallback.
  if (!enabled) return autostart_error("read", enabled.error());
  settings.start_on_boot = *enabled;
  return settings;
}

std::string locale_from_identifier(const std::optional<std::string>& identifier) {
  if (!identifier) return "en";
  auto tag = util::trim(*identifier);
  // Unlike normalized(), this never refuses: "zh_CN" gives "zh", while "de_DE" and "C" fall back
  // to "en".
  auto language = util::ascii_lower(tag.substr(0, tag.find_first_of("_-")));
  return is_supported(language) ? language : "en";
}

std::string system_locale(const Environment& env) { return locale_from_identifier(env.system_locale()); }

AppError autostart_error(std::string_view operation, std::string_view reason) {
  return app_error("AUTOSTART_ERROR", "Failed to update the system startup setting",
                   nlohmann::json{{"operation", std::string(operation)}, {"reason", std::string(reason)}});
}

Result<void> apply_autostart(const Environment& env, bool enabled) {
  auto current = env.launch_at_login->is_enabled();
  // The state is read before any change, and a failed read ends the call. The operation name in
  // the error tells which of the three steps failed.
  if (!current) return autostart_error("read", current.error());
  if (*current == enabled) return {};
  if (enabled) {
    auto done = env.launch_at_login->enable();
    if (!done) return autostart_error("enable", done.error());
  } else {
    auto done = env.launch_at_login->disable();
    if (!done) return autostart_error("disable", done.error());
  }
  return {};
}

}  // namespace vesk::settings

namespace vesk::settings {

void to_json(nlohmann::ordered_json& out, const SelectionSnapshot& selection) {
  out = nlohmann::ordered_json::object();
  out["mode"] = to_string(selection.mode);
  // The key is written even when no node is selected, so readers of the snapshot can rely on its
  // presence.
  out["nodeId"] = json::or_null(selection.node_id);
}

}  // namespace vesk::settings
