// The page drawn on the CPU, and its frames handed to the window as
// shared-memory images, except where GTK gives text fields the XIM input
// method. Measured on WebKitGTK 2.50.6 (docs/PERFORMANCE.md; see "The page is
// drawn on the CPU, except under XIM" and "WebKit hands the frames over as
// shared-memory images, except under XIM" in docs/ARCHITECTURE.md).
// prepare_process, which sets the process's switch, is declared in
// gtk_shell.hpp.
#pragma once

#include <webkit2/webkit2.h>

namespace vesk::shell::gtk {

// The drawing policy of a new view: WebKit's hardware acceleration "never",
// or its default under XIM.
void set_drawing_policy(WebKitSettings* settings);

}  // namespace vesk::shell::gtk
