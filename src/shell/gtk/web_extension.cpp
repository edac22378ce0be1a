// The web extension WebKit loads into each web process of the application's
// window: it paces WebKit's allocator there as the application does its own,
// and runs the page's JavaScript in the interpreter only. Both measured on
// WebKitGTK 2.50.6 (docs/PERFORMANCE.md).
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include "shell/gtk/allocator.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  vesk::shell::gtk::pace_webkit_allocator();
  // The page's code is small and runs a few times a second, yet its compiled
  // code, and what the engine keeps to compile more, took about 5 MiB of the
  // web process at start and about 11 MiB once the node sheet had been opened
  // a few dozen times, which WebKit's memory release only gave back to compile
  // it again. In the interpreter the page starts as fast and takes no more CPU
  // at rest. The engine has started by now, so "useJIT" itself can no longer
  // change; these are read at each function's tier-up and can.
  jsc_options_set_boolean("useBaselineJIT", FALSE);
  jsc_options_set_boolean(JSC_OPTIONS_USE_DFG, FALSE);
  jsc_options_set_boolean(JSC_OPTIONS_USE_FTL, FALSE);
}
