#include "shell/gtk/page_commands.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "platform/own_env.hpp"
#include "shell/gtk/app_origin.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/shell_log.hpp"

namespace vesk::shell::gtk {
namespace {

// A launch context whose programs get the environment without the
// variables the application set for itself alone.
GAppLaunchContext* launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : platform::kept_from_children()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

// Only https URLs with a host and no user information leave the application.
bool is_openable_url(const std::string& url) {
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0 && host != nullptr && *host != '\0' &&
            g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ok;
}

Expected<std::string, std::string> run_shell_command(Window& window, const std::string& command,
                                                     const nlohmann::json& arguments, gboolean system_prefers_dark) {
  const std::string done = "null";
  if (command == "plugin:event|listen" || command == "plugin:event|unlisten") return done;
  if (command == "plugin:window|show") {
    window.show();
    return done;
  }
  if (command == "plugin:window|set_focus") {
    window.focus();
    return done;
  }
  if (command == "plugin:window|minimize") {
    window.minimize();
    return done;
  }
  if (command == "plugin:window|set_theme") {
    const nlohmann::json* value = arguments.is_object() && arguments.contains("value") ? &arguments["value"] : nullptr;
    gboolean dark = system_prefers_dark;
    if (value != nullptr && value->is_string() && *value == "dark") {
      dark = TRUE;
    } else if (value != nullptr && value->is_string() && *value == "light") {
      dark = FALSE;
    } else if (value != nullptr && !value->is_null()) {
      return Unexpected<std::string>{"unknown theme"};
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    return done;
  }
  if (command == "plugin:window|close") {
    // Settled first: the page goes away with the window.
    window.request_close();
    return done;
  }
  if (command == "plugin:window|start_dragging") {
    window.start_dragging();
    return done;
  }
  if (command == "plugin:window|internal_toggle_maximize") return done;  // the window does not maximize
  if (command == "plugin:opener|open_url") {
    const nlohmann::json* url = arguments.is_object() && arguments.contains("url") ? &arguments["url"] : nullptr;
    if (url == nullptr || !url->is_string() || !is_openable_url(url->get<std::string>())) {
      return Unexpected<std::string>{"only https URLs are opened"};
    }
    GError* error = nullptr;
    GAppLaunchContext* launching = launch_context();
    const gboolean opened = g_app_info_launch_default_for_uri(url->get<std::string>().c_str(), launching, &error);
    g_object_unref(launching);
    if (!opened) {
      std::string text = error != nullptr ? error->message : "the URL could not be opened";
      if (error != nullptr) g_error_free(error);
      return Unexpected<std::string>{text};
    }
    return done;
  }
  return Unexpected<std::string>{"unknown command " + command};
}

}  // namespace

void route_page_call(Window& window, bridge_protocol::PageCall call, const Reply& reply,
                     const std::function<bool(CommandCall&)>& app_command, gboolean system_prefers_dark) {
  const std::string& command = call.command;
  // A call the reader refused as a whole still settles: a shell command with
  // the reader's error, "ipc_invoke" at the application, whose reader
  // answers for its arguments as they stand.
  if (call.read_error) {
    logger()->warn("a message of the page could not be read: {}", *call.read_error);
    if (command != "ipc_invoke") {
      return reply(Unexpected<std::string>{"invalid args for command " + command + ": " + *call.read_error});
    }
  }
  // The handler lives in the main world and the bridge only in the top
  // frame; every navigation off vesk://app is refused, so a message whose
  // view shows vesk://app comes from the application's own page.
  const char* uri = webkit_web_view_get_uri(window.view);
  switch (route_page_command(command, window.label, uri != nullptr ? uri : "", call.arguments_json)) {
    case CommandRoute::Refused: return reply(Unexpected<std::string>{"command " + command + " not allowed"});
    case CommandRoute::Application: {
      CommandCall application_call{window.label, names_app_origin(uri), command, std::move(call.arguments_json), reply};
      if (!app_command || !app_command(application_call)) reply(Unexpected<std::string>{"unknown command " + command});
      return;
    }
    case CommandRoute::Shell: reply(run_shell_command(window, command, call.arguments, system_prefers_dark)); return;
  }
}

}  // namespace vesk::shell::gtk
