// The shell's window as the test programs find it: the last application
// window among GTK's toplevels, or none.
#pragma once

#include <gtk/gtk.h>

inline GtkWindow* application_window() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    if (GTK_IS_APPLICATION_WINDOW(it->data)) found = GTK_WINDOW(it->data);
  }
  g_list_free(toplevels);
  return found;
}
