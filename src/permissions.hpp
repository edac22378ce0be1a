// The shell commands the page may call: a fixed table of allowed command
// keys ("plugin:window|show"), each granted to the window "main" for the
// application's own content, and the one URL scope of the opener.
#pragma once

#include <span>
#include <string_view>

namespace vesk::permissions {

// Every allowed command key, in no particular order.
std::span<const std::string_view> allowed_commands();

// True when the page of `window_label`, whose content is the application's
// own when `from_app_origin`, may call `command` with these arguments.
// "ipc_invoke" is the application's command and is not in the table.
bool allows(std::string_view command, std::string_view window_label, bool from_app_origin,
            std::string_view arguments_json);

// The opener's scope: "https://**" — any text that begins with "https://",
// with no user information before the host.
bool url_in_scope(std::string_view url);

}  // namespace vesk::permissions
