// The application's own page, vesk://app: the scheme its web context serves
// it from, and the confinement of a view to it. Which URIs are the
// application's is app_origin's rule.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_shell.hpp"

namespace vesk::shell::gtk {

inline constexpr const char* kScheme = "vesk";
// Where a window's page starts.
inline constexpr const char* kStartUri = "vesk://app/";

// The origin rule for a URI WebKit hands over, which may be missing.
bool names_app_origin(const char* uri);

// Has `context` answer the requests of vesk:// from `serve_page` (which
// outlives the context), under the page's policy less the sources this shell
// does not serve, and refuse every request of another origin. The scheme is
// secure and CORS-enabled.
void register_app_scheme(WebKitWebContext* context, const PageServer* serve_page);

// Keeps `view` on vesk://app: navigations elsewhere (frames and dropped files
// among them) and new windows are refused, and nothing the view cannot show
// becomes a download. The handlers hold no state, so they stay with the view.
void confine_navigation(WebKitWebView* view);

}  // namespace vesk::shell::gtk
