#include "shell/gtk/memory_pressure.hpp"

namespace vesk::shell::gtk {

WebKitWebContext* new_web_context() {
  // WebKit measures the web process's footprint by reading /proc/self/smaps,
  // every 30 s unless told otherwise: about 20 ms a time for this page, 0.07%
  // of a core at rest, so it is measured every 5 minutes. Its default limit
  // is the machine's memory, under which it never releases its caches and
  // free heap pages by itself: each opening of the node sheet then left
  // more in the web process. The page needs about 40 MB: with a 60 MB limit,
  // each measurement above half of it (the strict threshold) releases what
  // WebKit can (caches, a full collection, free heap pages). With 80 MB the
  // process sat at about that threshold and the release seldom fired. The
  // kill threshold stays 0: never killed.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMb);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

}  // namespace vesk::shell::gtk
