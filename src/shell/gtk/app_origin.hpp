// Which URIs belong to the application's own page, vesk://app. Used by the
// GTK shell for the requests it serves, the navigations it allows, the
// messages it reads and the commands it accepts; it knows nothing of GTK so
// that it builds and is tested without a display.
#pragma once

#include <string_view>

namespace vesk::shell::gtk {

// True for vesk://app with any path, query or fragment, and no port or user
// information. The URIs come from WebKit, which lowercases the scheme and,
// when it compares origins, the host of a vesk:// URI; so both are compared
// without regard to ASCII letter case, and nothing else in the host is
// normalised (vesk://%61pp is another origin to WebKit too).
bool is_app_uri(std::string_view uri);

// Where the shell sends a command of the page in `window_label` whose view
// shows `document_uri` (empty when it shows none): "ipc_invoke" to the
// application, and only from the application's own origin; a shell command
// to the shell when the permissions allow it there; anything else nowhere.
enum class CommandRoute { Application, Shell, Refused };
CommandRoute route_page_command(std::string_view command, std::string_view window_label, std::string_view document_uri,
                                std::string_view arguments_json);

}  // namespace vesk::shell::gtk
