#include "permissions.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "json/record.hpp"

namespace vesk::permissions {

namespace {

// The core plugins' default sets, the six window commands the page uses and
// the opener's open_url; every key is granted to "main" for local content.
constexpr std::array<std::string_view, 99> ALLOWED{{
    // plugin:app
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:app|shell_version",
    // plugin:event
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // plugin:image
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // plugin:menu
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // plugin:path
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // plugin:resources
    "plugin:resources|close",
    // plugin:tray
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // plugin:webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // plugin:window
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|close",
    "plugin:window|minimize",
    "plugin:window|set_focus",
    "plugin:window|set_theme",
    "plugin:window|show",
    "plugin:window|start_dragging",
    // plugin:opener
    "plugin:opener|open_url",
}};

constexpr std::string_view GRANTED_WINDOW = "main";
constexpr std::string_view OPEN_URL = "plugin:opener|open_url";

struct OpenUrlArguments {
  std::string url;
};

bool decode(const json::Value& v, OpenUrlArguments& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "OpenUrlArguments");
  r.required("url", out.url);
  return r.finish();
}

}  // namespace

std::span<const std::string_view> allowed_commands() { return ALLOWED; }

bool url_in_scope(std::string_view url) {
  if (url.substr(0, 8) != "https://") return false;
  // No user information: "https://user:secret@host/" is refused.
  std::string_view authority = url.substr(8, url.find_first_of("/?#\\", 8) - 8);
  return authority.find('@') == std::string_view::npos;
}

bool allows(std::string_view command, std::string_view window_label, bool from_app_origin,
            std::string_view arguments_json) {
  if (!from_app_origin || window_label != GRANTED_WINDOW) return false;
  if (std::find(ALLOWED.begin(), ALLOWED.end(), command) == ALLOWED.end()) return false;
  if (command != OPEN_URL) return true;
  auto args = json::read<OpenUrlArguments>(arguments_json);
  return args && url_in_scope(args->url);
}

}  // namespace vesk::permissions
