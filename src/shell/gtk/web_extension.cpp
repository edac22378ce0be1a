// The web extension WebKit loads into each web process of the application's
// window: it paces WebKit's allocator there as the application does its own.
#include <webkit2/webkit-web-extension.h>

#include "shell/gtk/allocator.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  vesk::shell::gtk::pace_webkit_allocator();
}
