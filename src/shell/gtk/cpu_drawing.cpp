#include "shell/gtk/cpu_drawing.hpp"

#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <string_view>

#include "platform/own_env.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/input_method.hpp"
#include "shell/gtk/shell_log.hpp"

namespace vesk::shell::gtk {
namespace {

// WebKit's switch from its DMA-BUF renderer to shared-memory images, read
// from the environment when the first view is made.
constexpr const char* kFramesAsImages = "WEBKIT_DISABLE_DMABUF_RENDERER";
// Set by prepare_process before the program starts a thread; read afterwards.
bool frames_as_images = false;

// Whether GTK gives a text field the XIM input method, as it decides it:
// GTK_IM_MODULE, then the gtk-im-module setting, then the locale (XIM is the
// default for Chinese, Japanese, Korean and Thai). A context picks its module
// the first time it needs one; a client window of none makes it pick without
// connecting to an input method server.
bool uses_xim_input_method() {
  GtkIMContext* probe = gtk_im_multicontext_new();
  gtk_im_context_set_client_window(probe, nullptr);
  const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(probe));
  const bool xim = id != nullptr && std::string_view(id) == "xim";
  g_object_unref(probe);
  return xim;
}

}  // namespace

void prepare_process() {
  if (std::getenv(kFramesAsImages) != nullptr) return;
  // Without a display GTK's own start-up reports the failure, as before.
  if (!gtk_init_check(nullptr, nullptr)) return;
  gchar* setting = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-im-module", &setting, nullptr);
  const char* env = std::getenv("GTK_IM_MODULE");
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);  // set by gtk_init
  const bool xim =
      may_use_xim(env != nullptr ? env : "", setting != nullptr ? setting : "", ctype != nullptr ? ctype : "");
  g_free(setting);
  if (xim) return;
  frames_as_images = platform::set_for_this_process_only(kFramesAsImages, "1");
  if (frames_as_images) {
    logger()->info("WebKit hands the page's frames to the window as shared-memory images");
  } else {
    logger()->warn("threads had started: WebKit's DMA-BUF renderer stays on");
  }
}

void set_drawing_policy(WebKitSettings* settings) {
  // One small window whose page changes a few figures a second: drawn on
  // the CPU it needs no GL context, compositor buffers or, without a GPU,
  // software-GL threads, which cost more memory and CPU at rest than the
  // drawing they would take over. Not with XIM, though: its input context
  // gives the view a native X window of its own as soon as a field takes
  // focus, and WebKit draws nothing more into a native window on the CPU.
  // There WebKit's default policy is kept.
  if (uses_xim_input_method()) {
    logger()->info("the XIM input method is in use: the page is drawn with WebKit's default acceleration");
    if (frames_as_images) {
      logger()->warn("GTK chose XIM after WebKit's DMA-BUF renderer was switched off: typed text may not show");
    }
  } else {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace vesk::shell::gtk
