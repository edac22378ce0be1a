// The pace of WebKit's allocator, set in the application and, through the
// web extension, in the web process. Measured on WebKitGTK 2.50.6
// (docs/PERFORMANCE.md; "WebKit's allocator scavenges once a second, through
// a web extension" in docs/ARCHITECTURE.md).
#pragma once

#include <dlfcn.h>

namespace vesk::shell::gtk {

// WebKit's allocator hands freed memory back to the system from a scavenger
// thread, which wakes every 100 ms for as long as anything was freed in the
// last 10 s. The page's once-a-second figures keep it awake for good: about
// 0.3% of a core in the web process and 0.08% in the application, a quarter
// of the shown window's CPU at rest. Waking once a second, it hands the same
// pages back up to a second later, at a tenth of the wakeups.
inline constexpr double kScavengerPeriodMs = 1000.0;

// The period is the allocator's own variable, which it reads at each wakeup
// and allows to be changed at any time; where a WebKit build does not export
// it, nothing changes.
inline void pace_webkit_allocator() {
  if (auto* period = static_cast<double*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"))) {
    *period = kScavengerPeriodMs;
  }
}

}  // namespace vesk::shell::gtk
