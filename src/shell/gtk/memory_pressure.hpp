// The web process's memory policy, set on the web context: WebKit measures
// the process's footprint every 5 minutes and releases what it can above
// half of 60 MB. Measured on WebKitGTK 2.50.6 (docs/PERFORMANCE.md; "The web
// process measures its footprint every 5 minutes, and releases memory above
// 30 MB" in docs/ARCHITECTURE.md).
#pragma once

#include <webkit2/webkit2.h>

namespace vesk::shell::gtk {

inline constexpr double kMemoryPollSeconds = 300.0;
inline constexpr unsigned kMemoryLimitMb = 60;

// A new web context (a reference the caller owns) with that memory policy.
WebKitWebContext* new_web_context();

}  // namespace vesk::shell::gtk
