// Where a call of the page goes: "ipc_invoke" from the application's own
// origin to the application, the shell's own commands (plugin:event|...,
// plugin:window|..., plugin:opener|open_url) carried out here where the
// permissions allow them, and every other call refused.
#pragma once

#include <glib.h>

#include <functional>

#include "shell/bridge_protocol.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/window.hpp"
#include "shell/host.hpp"

namespace vesk::shell::gtk {

// `app_command` is the application's handler (Handlers::app_command), which
// may be empty; `system_prefers_dark` the theme the desktop asked for, which
// "plugin:window|set_theme" restores for no theme.
void route_page_call(Window& window, bridge_protocol::PageCall call, const Reply& reply,
                     const std::function<bool(CommandCall&)>& app_command, gboolean system_prefers_dark);

}  // namespace vesk::shell::gtk
