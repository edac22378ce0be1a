/*
 * Builds the GTK window around its web view, turns the signals of both into calls on the
 * WindowOwner, and carries out the window operations. build_window creates the widgets and
 * connects the handlers with the Window's address as their data, and Window::start then loads the
 * page. Calls from the page arrive through the bridge and go to the owner with a reply tied to
 * this very window. Every way of closing ends in GTK's destroy signal, where on_destroy cuts the
 * connections and lets the owner drop the Window. Handlers that call the owner copy the label
 * first, since the Window may not outlive the call.
 */
#include "shell/gtk/window.hpp"

#include <exception>

#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/cpu_drawing.hpp"
#include "shell/gtk/shell_log.hpp"

namespace vesk::shell::gtk {
namespace {

// A web process that ends again this soon after the last one is not restarted.
constexpr gint64 kCrashLoopUs = 30 * G_USEC_PER_SEC;

constexpr const char* kErrorDocument =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vesk</title></head>"
    "<body style=\"font: 14px sans-serif; padding: 24px\"><p>This window stopped working. "
    "Quit Vesk from its tray icon and start it again.</p></body></html>";

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
  }
  // Reached for a reason outside the cases above, so the log line still reads as a sentence.
  return "ended";
}

// Hands the configured icon to the window manager (_NET_WM_ICON on X11).
void set_window_icon(GtkWindow* window, const WindowConfig& config) {
  // Four bytes a pixel, so a 32 by 32 icon needs exactly 4096. The factors are widened before they
  // are multiplied, which keeps the product from overflowing an int. An empty icon or one of
  // another length is skipped, as the pixbuf would read past a shorter buffer.
  const auto size = static_cast<std::size_t>(config.icon_width) * static_cast<std::size_t>(config.icon_height) * 4;
  if (size == 0 || config.icon_rgba.size() != size) return;
  // The bytes are a copy and the pixbuf keeps its own reference to them, so neither depends on
  // `config` after this function.
  GBytes* bytes = g_bytes_new(config.icon_rgba.data(), size);
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.icon_width, config.icon_height,
                                              config.icon_width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  // A window not yet shown has no GdkWindow to look up a monitor by; realizing it creates one
  // without showing it.
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  // The window's own monitor comes first, then the primary one, then the first in the list, as a
  // display need not name a primary. Null is left only for a display without monitors.
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// ---- window events

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // During an exit the application is not asked, and FALSE lets GTK go on to destroy the window.
  // Otherwise TRUE, for a close held back, stops that default.
  if (window->owner->exiting()) return FALSE;
  std::string label = window->label;
  return window->owner->window_event(label, WindowEvent::CloseRequested) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Owner and label are taken out now because the last call releases the Window. Both widgets are
  // disconnected and the bridge detached before it, so no later signal arrives with a dangling
  // pointer.
  WindowOwner* owner = window->owner;
  std::string label = window->label;
  g_signal_handlers_disconnect_by_data(window->window, window);
  g_signal_handlers_disconnect_by_data(window->view, window);
  window->bridge.detach();
  owner->window_destroyed(label);  // `window` is gone from here on
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event->x != window->x || event->y != window->y) {
    // INT_MIN marks a position not yet known. A first event at (100, 80) is only stored, a
    // following one at (120, 80) reports Moved, and one that changes just the size reports
    // nothing.
    bool first = window->x == INT_MIN;
    window->x = event->x;
    window->y = event->y;
    if (!first) {
      std::string label = window->label;
      window->owner->window_event(label, WindowEvent::Moved);
    }
  }
  // FALSE lets GTK's own handling of the event run, which the window needs to follow its new size.
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  std::string label = window->label;
  window->owner->window_event(label, WindowEvent::ScaleFactorChanged);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Window*>(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// Ctrl+Q, the shortcut of the shell's predefined Quit, asks for the same
// exit as the tray's Quit. Where the desktop shows no tray icon it is the
// only way out from the window, as closing it only minimises it. Being an
// accelerator of the window, the key is taken before the page sees it.
gboolean on_quit_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  static_cast<WindowOwner*>(data)->request_exit(0);
  return TRUE;
}

void add_quit_accelerator(GtkWindow* window, WindowOwner& owner) {
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
                          g_cclosure_new(G_CALLBACK(on_quit_accelerator), &owner, nullptr));
  gtk_window_add_accel_group(window, accelerators);  // the window holds it
  g_object_unref(accelerators);
}

// The page's web process ended: the page is loaded again in a new one;
// when it ends again soon, the window shows its error document instead of
// restarting it over and over.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const gint64 now = g_get_monotonic_time();
  // Zero stands for no earlier end. With ends at 100 s, 120 s and 160 s, the second falls within
  // 30 s of the first and brings the error document; had it come at 140 s, the page would be
  // loaded again. The time is stored on each end, so the gap is measured from the latest one.
  const bool again = window->last_crash_us != 0 && now - window->last_crash_us < kCrashLoopUs;
  window->last_crash_us = now;
  // When even the static error document loses its process, nothing more is loaded, which is what
  // ends the loop.
  if (window->showing_error) {
    logger()->error("[window] The web process of window {} {} while it showed its error state", window->label,
                    termination_reason(reason));
    return;
  }
  if (again) {
    logger()->error("[window] The web process of window {} {} again; showing the error state", window->label,
                    termination_reason(reason));
    window->showing_error = true;
    // The error document draws no title bar: the system's frame moves,
    // minimises and closes the window while it shows.
    gtk_window_set_decorated(window->window, TRUE);
    // The address is the one the view reports for this text; it is not fetched.
    webkit_web_view_load_alternate_html(view, kErrorDocument, "vesk://app/error", nullptr);
    return;
  }
  logger()->error("[window] The web process of window {} {}; loading the page again", window->label,
                  termination_reason(reason));
  webkit_web_view_load_uri(view, kStartUri);
}

WebKitWebView* build_view(Window& window, WebKitWebContext* context) {
  // The content manager has to exist before the view, which accepts it only at construction; the
  // web context and the automation flag below are fixed there too.
  WebKitUserContentManager* content = window.bridge.new_content_manager();

  WebKitSettings* settings = webkit_settings_new();
#ifdef VESK_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // Debug builds show the page's console on standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  set_drawing_policy(settings);

#ifdef VESK_WEBDRIVER
  constexpr gboolean kAutomated = TRUE;
#else
  constexpr gboolean kAutomated = FALSE;
#endif
  GObject* object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "settings", settings, "is-controlled-by-automation", kAutomated, nullptr));
  auto* view = WEBKIT_WEB_VIEW(object);
  g_object_unref(settings);
  window.bridge.attach(view);
  g_object_unref(content);  // the view holds it
  confine_navigation(view);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  // The view still has a floating reference, which the container it is added to takes over.
  return view;
}

}  // namespace

Window::Window(WindowOwner& shell, std::string window_label, std::uint64_t window_serial)
    : owner(&shell),
      label(std::move(window_label)),
      serial(window_serial),
      bridge(shell.main_thread(), shell.alive(),
             [this](bridge_protocol::PageCall call, std::shared_ptr<Answer> answer) {
               // Answered only while this window, not a successor of its label, is there.
               Reply reply =
                   make_reply(std::move(answer), owner->alive(), [owner = owner, label = label, serial = serial] {
                     // The check holds copies of owner, label and serial, not `this`, so it can
                     // run after the window is gone. If window "main" with serial 1 is rebuilt
                     // with serial 2, a late answer to the first finds the label but not its
                     // serial, and does not reach the new page.
                     Window* target = owner->find_window(label);
                     return target != nullptr && target->serial == serial;
                   });
               // An exception from the owner's handling ends here as a log line and does not
               // unwind into the bridge that made the call.
               try {
                 owner->page_call(*this, std::move(call), std::move(reply));
               } catch (const std::exception& error) {
                 logger()->error("a command of the page failed: {}", error.what());
               }
             }) {}

std::unique_ptr<Window> build_window(WindowOwner& owner, GtkApplication* app, WebKitWebContext* context,
                                     const WindowConfig& config, std::string_view label, std::uint64_t serial) {
  // On the heap from the start, because the handlers and the bridge's callback keep this address;
  // handing over the unique_ptr does not move the Window.
  auto built = std::make_unique<Window>(owner, std::string(label), serial);
  Window& window = *built;
  window.window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window.window, config.title.c_str());
  set_window_icon(window.window, config);
  gtk_window_set_decorated(window.window, config.decorations);
  gtk_window_set_resizable(window.window, config.resizable);
  gtk_window_set_default_size(window.window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.centered) gtk_window_set_position(window.window, GTK_WIN_POS_CENTER);

  window.view = build_view(window, context);
  // GTK fits a window that cannot be resized to what its content requests, so the default size
  // alone would not hold there. In a resizable window the request acts as a lower bound.
  gtk_widget_set_size_request(GTK_WIDGET(window.view), config.width, config.height);
  gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
  // Only the view is shown here; the window itself stays hidden until start or show.
  gtk_widget_show(GTK_WIDGET(window.view));

  g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), &window);
  g_signal_connect(window.window, "destroy", G_CALLBACK(on_destroy), &window);
  g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure), &window);
  g_signal_connect(window.window, "notify::scale-factor", G_CALLBACK(on_scale_factor), &window);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_window_state), &window);
  add_quit_accelerator(window.window, owner);
  return built;
}

void Window::start(bool visible) {
  // Loading does not wait for the window, so a page started hidden can be ready by the time show
  // is called.
  webkit_web_view_load_uri(view, kStartUri);
  if (visible) gtk_widget_show(GTK_WIDGET(window));
}

void Window::show() { gtk_widget_show(GTK_WIDGET(window)); }
void Window::hide() { gtk_widget_hide(GTK_WIDGET(window)); }
void Window::minimize() { gtk_window_iconify(window); }
void Window::unminimize() { gtk_window_deiconify(window); }
// Presenting also shows a hidden window and restores a minimized one, besides raising it.
void Window::focus() { gtk_window_present(window); }

Expected<Monitor, std::string> Window::current_monitor() {
  GdkMonitor* monitor = monitor_of(window);
  if (monitor == nullptr) return std::string("the window is on no screen");
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  // GDK measures in logical pixels, and the result is in physical ones: 1920 by 1080 at scale 2
  // becomes 3840 by 2160.
  const double scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{geometry.width * scale, geometry.height * scale, scale};
}

Expected<PhysicalSize, std::string> Window::inner_size() {
  int width = 0;
  int height = 0;
  // The size leaves out the frame the window manager draws; it is logical and scaled as in
  // current_monitor.
  gtk_window_get_size(window, &width, &height);
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return PhysicalSize{width * scale, height * scale};
}

ShellResult Window::set_logical_size(double width, double height) {
  // Written as a negated test so that NaN, which fails each comparison, is refused too. The upper
  // bound also keeps the casts below within an int.
  if (!(width >= 1 && height >= 1 && width <= 1e5 && height <= 1e5)) return std::string("size out of range");
  // Adding a half rounds to the nearest pixel: 640.4 gives 640 and 640.5 gives 641.
  const int w = static_cast<int>(width + 0.5);
  const int h = static_cast<int>(height + 0.5);
  // The view's request moves along with the window; left at the old size, it would keep a
  // resizable window from shrinking and a fixed one from changing at all.
  gtk_widget_set_size_request(GTK_WIDGET(view), w, h);
  gtk_window_resize(window, w, h);
  return {};
}

ShellResult Window::center() {
  GdkMonitor* monitor = monitor_of(window);
  if (monitor == nullptr) return std::string("the window is on no screen");
  GdkRectangle area{};
  // The work area leaves out panels and need not start at zero. With an area of 1920 by 1048 at
  // (0, 32), a window of 800 by 600 goes to (560, 256).
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

void Window::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int pointer_x = 0;
  int pointer_y = 0;
  // The drag needs the pointer in root coordinates, and the page's call brings none, so the device
  // is asked. The 1 passed below is the primary mouse button.
  gdk_device_get_position(pointer, nullptr, &pointer_x, &pointer_y);
  gtk_window_begin_move_drag(window, 1, pointer_x, pointer_y, GDK_CURRENT_TIME);
}

void Window::request_close() {
  // Posted, so that the page's command can be answered while its view still exists. The window may
  // be gone when this runs, hence the lookup by label and not a captured `this`.
  MainThread::post([owner = owner, label = label] {
    Window* target = owner->find_window(label);
    if (target == nullptr) return;
    if (owner->window_event(label, WindowEvent::CloseRequested)) return;
    // Destroying the widget emits "destroy", so on_destroy does the cleanup just as for a close by
    // the window manager.
    gtk_widget_destroy(GTK_WIDGET(target->window));
  });
}

}  // namespace vesk::shell::gtk
