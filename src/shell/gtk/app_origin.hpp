// Which URIs belong to the application's own page, vesk://app. Used by the
// GTK shell for the requests it serves, the navigations it allows and the
// messages it reads; it knows nothing of GTK so that it builds and is tested
// without a display.
#pragma once

#include <string_view>

namespace vesk::shell::gtk {

// True for vesk://app with any path, query or fragment, and no port or user
// information. The URIs come from WebKit, which lowercases the scheme and,
// when it compares origins, the host of a vesk:// URI; so both are compared
// without regard to ASCII letter case, and nothing else in the host is
// normalised (vesk://%61pp is another origin to WebKit too).
bool is_app_uri(std::string_view uri);

}  // namespace vesk::shell::gtk
