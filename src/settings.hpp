// The user's settings: the record, its enumerations and normalisation, its
// store settings.json, the system language and launch at login.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "environment.hpp"
#include "json/record.hpp"
#include "result.hpp"

namespace vesk::settings {

enum class ProxyMode { Split, Smart, Global };
enum class AppTheme { System, Light, Dark };
enum class AutoRefreshInterval { Off, SixHours, TwelveHours, TwentyFourHours };

inline constexpr std::array<std::pair<std::string_view, ProxyMode>, 3> PROXY_MODE_NAMES{
    {{"split", ProxyMode::Split}, {"smart", ProxyMode::Smart}, {"global", ProxyMode::Global}}};
inline constexpr std::array<std::pair<std::string_view, AppTheme>, 3> APP_THEME_NAMES{
    {{"system", AppTheme::System}, {"light", AppTheme::Light}, {"dark", AppTheme::Dark}}};
inline constexpr std::array<std::pair<std::string_view, AutoRefreshInterval>, 4> AUTO_REFRESH_NAMES{
    {{"off", AutoRefreshInterval::Off},
     {"6h", AutoRefreshInterval::SixHours},
     {"12h", AutoRefreshInterval::TwelveHours},
     {"24h", AutoRefreshInterval::TwentyFourHours}}};

// The languages of the interface and the tray.
inline constexpr std::array<std::string_view, 5> SUPPORTED_LOCALES{"en", "zh", "ru", "es", "pt"};

std::string_view to_string(ProxyMode mode);
std::string_view to_string(AppTheme theme);
std::string_view to_string(AutoRefreshInterval interval);

struct UserSettings {
  ProxyMode proxy_mode = ProxyMode::Split;
  std::optional<std::string> selected_node_id;
  std::optional<std::string> locale;
  AutoRefreshInterval auto_refresh = AutoRefreshInterval::TwelveHours;
  bool close_to_tray = true;
  bool start_on_boot = false;
  AppTheme theme = AppTheme::System;

  // The node identifier trimmed (empty means none) and checked; the locale
  // trimmed, checked and reduced to its two-letter language; or
  // SETTINGS_INVALID. The node is checked first.
  Result<UserSettings> normalized() const;

  bool operator==(const UserSettings&) const = default;
};

bool decode(const json::Value& v, ProxyMode& out, json::Context& ctx);
bool decode(const json::Value& v, AppTheme& out, json::Context& ctx);
bool decode(const json::Value& v, AutoRefreshInterval& out, json::Context& ctx);
bool decode(const json::Value& v, UserSettings& out, json::Context& ctx);
void to_json(nlohmann::ordered_json& out, const UserSettings& settings);

// settings.json, or the defaults when it does not exist, normalised.
Result<UserSettings> load(const Environment& env);
// Normalises and writes the record; gives what was written.
Result<UserSettings> save(const Environment& env, const UserSettings& record);
// As load, with "startOnBoot" as the operating system has it.
Result<UserSettings> load_for_ui(const Environment& env);

// The system's language among the supported ones; "en" when it is none of them.
std::string system_locale(const Environment& env);
// The same derivation from a locale identifier such as "zh_CN" or "pt-BR".
std::string locale_from_identifier(const std::optional<std::string>& identifier);

// Brings launch at login to `enabled`, doing nothing when it already is.
Result<void> apply_autostart(const Environment& env, bool enabled);
AppError autostart_error(std::string_view operation, std::string_view reason);

}  // namespace vesk::settings

namespace vesk::settings {

// The stored mode and node, as "selection:get" and "selection:onChange" carry them.
struct SelectionSnapshot {
  ProxyMode mode = ProxyMode::Split;
  std::optional<std::string> node_id;
  bool operator==(const SelectionSnapshot&) const = default;
};
void to_json(nlohmann::ordered_json& out, const SelectionSnapshot& selection);

}  // namespace vesk::settings
