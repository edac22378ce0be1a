// GtkShell: the facade over the GTK shell's parts, and the application's
// lifecycle (start-up, activation, a second launch, signals, the exit).
#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cassert>
#include <csignal>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/gtk/allocator.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/memory_pressure.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/page_commands.hpp"
#include "shell/gtk/shell_log.hpp"
#include "shell/gtk/tray_indicator.hpp"
#include "shell/gtk/window.hpp"

namespace vesk::shell::gtk {

// Window, webview and tray objects are only touched on the main thread.
#define VESK_ASSERT_MAIN() assert(on_main_thread())

// Final, and destroyed only as itself (GtkShell's unique_ptr); clang-tidy 14
// asks a virtual destructor of final classes too.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
struct GtkShell::Impl final : WindowOwner {
  // Leads back to the public object, so that a window's exit request takes the same queued path as
  // any other caller's.
  GtkShell* self = nullptr;
  std::filesystem::path web_extension_dir;
  std::string application_id;
  WindowConfig config;
  PageServer serve_page;
  Handlers handlers;

  MainThread main;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  // Set by the first activation in this process. It stays false in a launch that only woke a
  // running instance, which is how run() tells the two apart.
  bool activated = false;
  // Set before windows are torn down, so that losing the last one does not ask for a second exit.
  bool exiting_ = false;
  int exit_status = 0;
  gboolean system_prefers_dark = FALSE;
  // GLib source ids; 0 means there is nothing to remove.
  guint signal_sources[2] = {0, 0};
  // Rises with each window built, so a window rebuilt under the same label has a different serial:
  // 1 for the first, 2 for the next.
  std::uint64_t next_serial = 1;
  Windows windows;
  TrayIndicators trays;
  // Lets replies from other threads find out that the shell is gone.
  ShellAlive alive_ = std::make_shared<std::atomic<bool>>(true);

  // ---- what the windows ask of the shell

  const MainThread& main_thread() const override { return main; }
  const ShellAlive& alive() const override { return alive_; }
  bool exiting() const override { return exiting_; }

  // Without a handler the answer is false.
  bool window_event(std::string_view label, WindowEvent event) override {
    return handlers.window_event && handlers.window_event(label, event);
  }

  void window_destroyed(const std::string& label) override {
    windows.erase(label);
    if (handlers.window_event) handlers.window_event(label, WindowEvent::Destroyed);
    // The exit is posted, not made here, and the test is repeated when it runs: a window created
    // in the meantime, by the handler above for instance, keeps the program going.
    if (windows.empty() && !exiting_) {
      MainThread::post([this] {
        if (windows.empty() && !exiting_) begin_exit(0);
      });
    }
  }

  Window* find_window(std::string_view label) override { return windows.find(label); }

  void page_call(Window& window, bridge_protocol::PageCall call, Reply reply) override {
    route_page_call(window, std::move(call), reply, handlers.app_command, system_prefers_dark);
  }

  void request_exit(int status) override { self->request_exit(status); }

  // ---- windows

  ShellResult build_window(std::string_view label) {
    // `app` exists only from run() on.
    if (app == nullptr) return std::string("the shell is not running");
    if (label != config.label) return "no window configuration for " + std::string(label);
    if (windows.find(label) != nullptr) return "window " + std::string(label) + " exists";
    auto built = gtk::build_window(*this, app, context, config, label, next_serial++);
    // The reference is taken before the move empties `built`. The window joins the list before it
    // starts, so a lookup by label during start already finds it.
    Window& window = *built;
    windows.add(std::move(built));
    window.start(config.visible);
    return {};
  }

  // ---- exit

  void begin_exit(int status) {
    // The latest status wins even when an exit is under way: begin_exit(0) followed by
    // begin_exit(3) ends with 3. The ExitRequested event is still sent once, and the flag is set
    // before the handler runs, so a handler that asks to exit again does not receive it a second
    // time.
    exit_status = status;
    if (!exiting_) {
      exiting_ = true;
      if (handlers.run_event) handlers.run_event(RunEvent::ExitRequested);
    }
    // Quitting ends the loop regardless of the hold taken at start-up, which is why that hold has
    // no matching release.
    if (app != nullptr) g_application_quit(G_APPLICATION(app));
  }

  // GLib dispatches this from the main loop, not inside the signal handler proper, so ordinary
  // code may run here. Continuing keeps the source alive: a second signal is still caught, and the
  // stored id stays valid for on_shutdown to remove.
  static gboolean on_unix_signal(gpointer data) {
    static_cast<Impl*>(data)->begin_exit(0);
    return G_SOURCE_CONTINUE;
  }

  // ---- the application

#ifdef VESK_WEBDRIVER
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    // Automation gets the view of the window that already exists, or null when it is gone; no view
    // is made for it.
    auto* impl = static_cast<Impl*>(data);
    Window* window = impl->windows.find(impl->config.label);
    return window != nullptr ? window->view : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
  }
#endif

  // Runs once, in the primary instance, before the first activation. GtkApplication has
  // initialised GTK by then, so the default settings can be read. Everything the web context needs
  // is put in place here because the first window, built on activation, loads its page from it.
  static void on_startup(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    g_application_hold(G_APPLICATION(impl->app));  // exits come through begin_exit only
    // Read once, before any window exists; a later change of the setting does not alter this copy.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &impl->system_prefers_dark, nullptr);

    impl->context = new_web_context();
    pace_webkit_allocator();
    if (!impl->web_extension_dir.empty()) {
      // The directory has to be set before the context starts a web process, or that process would
      // run without the extension.
      webkit_web_context_set_web_extensions_directory(impl->context, impl->web_extension_dir.c_str());
    }
    register_app_scheme(impl->context, &impl->serve_page);
#ifdef VESK_WEBDRIVER
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started), impl);
#endif

    impl->signal_sources[0] = g_unix_signal_add(SIGINT, on_unix_signal, impl);
    impl->signal_sources[1] = g_unix_signal_add(SIGTERM, on_unix_signal, impl);
  }

  // The first activation builds the window, then calls setup, then reports Ready. Later ones come
  // from further launches of the same application id and only tell the handler, leaving it to
  // decide what to show.
  static void on_activate(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->activated) {
      if (impl->handlers.second_instance) impl->handlers.second_instance();
      return;
    }
    impl->activated = true;
    // A failed build is logged and does not stop the start-up: setup and Ready still follow,
    // without a window.
    if (auto built = impl->build_window(impl->config.label); !built) {
      logger()->error("the window could not be built: {}", built.error());
    }
    if (impl->handlers.setup) impl->handlers.setup();
    if (impl->handlers.run_event) impl->handlers.run_event(RunEvent::Ready);
  }

  static void on_shutdown(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Set again for a shutdown that did not come through begin_exit; destroying the windows below
    // must not post another exit.
    impl->exiting_ = true;
    // The sources hold a bare pointer to this object, so they must not stay in the main context
    // after it.
    for (guint& source : impl->signal_sources) {
      if (source != 0) g_source_remove(source);
      source = 0;
    }
    while (!impl->windows.empty()) gtk_widget_destroy(GTK_WIDGET(impl->windows.first().window));
    impl->trays.clear();
  }

  // ---- tray

  static void on_menu_item(const char* id, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Copied before the handler runs, so that a handler which replaces the menu cannot free the
    // text it is still using.
    std::string copy(id);
    if (impl->handlers.menu_event) impl->handlers.menu_event(copy);
  }

  // Borrowed from the application, not to be unreferenced. Null before run(), and also when there
  // is no session bus.
  GDBusConnection* session_bus() const {
    return app != nullptr ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
  }
};

// ---- GtkShell

GtkShell::GtkShell(std::string application_id, WindowConfig window, PageServer serve_page,
                   std::filesystem::path web_extension_dir)
    : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->web_extension_dir = std::move(web_extension_dir);
  impl_->application_id = std::move(application_id);
  impl_->config = std::move(window);
  // The server lives inside the heap-allocated Impl, so the address given to the scheme at
  // start-up stays the same for the shell's life.
  impl_->serve_page = std::move(serve_page);
}

GtkShell::~GtkShell() {
  // Cleared first: work still queued holds its own share of the flag, finds it false and leaves
  // the shell alone.
  impl_->alive_->store(false);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  if (impl_->app != nullptr) g_object_unref(impl_->app);
}

int GtkShell::run(Handlers handlers) {
  // Claims the calling thread as the main one before any callback can run, since the assertions
  // below compare against it.
  impl_->main.adopt();
  impl_->handlers = std::move(handlers);
  impl_->app = gtk_application_new(impl_->application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(impl_->app, "startup", G_CALLBACK(Impl::on_startup), impl_.get());
  g_signal_connect(impl_->app, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  g_signal_connect(impl_->app, "shutdown", G_CALLBACK(Impl::on_shutdown), impl_.get());
  // A launch that finds a running instance activates it and returns here.
  int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  impl_->main.end_loop();
  // A launch that was never activated returns GLib's status. Otherwise the status given to
  // begin_exit counts: after request_exit(3) the loop itself ends normally, and 3 is returned from
  // here.
  if (!impl_->activated) return status;
  return impl_->exit_status;
}

bool GtkShell::on_main_thread() const { return impl_->main.is_current(); }

void GtkShell::post(std::function<void()> fn) { MainThread::post(std::move(fn)); }

void GtkShell::run_on_main(std::function<void()> fn) { impl_->main.run_on_main(std::move(fn)); }

// Simply blocking the main thread would hold up the queued work that `done` may be waiting for, so
// that thread has its own way of waiting; others use the base class's.
void GtkShell::wait_serving_main(const std::function<bool()>& done) {
  if (!impl_->main.is_current()) {
    Shell::wait_serving_main(done);
    return;
  }
  impl_->main.serve_until(done);
}

// Success means the payload was valid JSON and was delivered or queued, not that a page received
// it. On the main thread delivery happens before the return; from another thread it is queued, so
// an event emitted on the main thread can overtake one queued earlier.
ShellResult GtkShell::emit(std::string_view event, std::string_view payload_json) {
  if (!nlohmann::json::accept(payload_json)) return std::string("the payload is not JSON");
  // The closure owns copies of the name and text, because the caller's views may be gone by the
  // time it runs.
  auto deliver = [this, alive = impl_->alive_, name = std::string(event), text = std::string(payload_json)] {
    if (!alive->load()) return;
    impl_->windows.for_each([&](Window& window) { window.bridge.deliver_event(name, text); });
  };
  if (on_main_thread()) {
    deliver();
  } else {
    post(std::move(deliver));
  }
  return {};
}

// ---- windows

bool GtkShell::has_window(std::string_view label) {
  // With NDEBUG defined the assertion compiles to nothing, so callers must keep to the main thread
  // themselves.
  VESK_ASSERT_MAIN();
  return impl_->windows.find(label) != nullptr;
}

Expected<bool, std::string> GtkShell::is_minimized(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [](Window& window) -> Expected<bool, std::string> { return window.minimized; });
}

// Like show, hide, minimize and focus, this reports success once the window has been asked;
// whether the desktop complied is not known here.
ShellResult GtkShell::unminimize(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [](Window& window) -> ShellResult {
    window.unminimize();
    return {};
  });
}

ShellResult GtkShell::show(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [](Window& window) -> ShellResult {
    window.show();
    return {};
  });
}

ShellResult GtkShell::hide(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [](Window& window) -> ShellResult {
    window.hide();
    return {};
  });
}

ShellResult GtkShell::minimize(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [](Window& window) -> ShellResult {
    window.minimize();
    return {};
  });
}

ShellResult GtkShell::focus(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [](Window& window) -> ShellResult {
    window.focus();
    return {};
  });
}

// Only the configured label can be built, and only while no window has it; after the window was
// destroyed it can be made again.
ShellResult GtkShell::create_window(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->build_window(label);
}

// The window's own result is passed on, unlike the plain requests above, so an error can also come
// from the window itself.
Expected<Monitor, std::string> GtkShell::current_monitor(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [](Window& window) { return window.current_monitor(); });
}

Expected<PhysicalSize, std::string> GtkShell::inner_size(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [](Window& window) { return window.inner_size(); });
}

ShellResult GtkShell::set_logical_size(std::string_view label, double width, double height) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [&](Window& window) { return window.set_logical_size(width, height); });
}

ShellResult GtkShell::center(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->windows.with(label, [](Window& window) { return window.center(); });
}

// Succeeds without doing anything, so shared code can call it without asking for the platform.
ShellResult GtkShell::set_dock_visible(bool) { return {}; }  // no Dock on Linux

// ---- tray

bool GtkShell::has_tray(std::string_view id) {
  VESK_ASSERT_MAIN();
  return impl_->trays.has(id);
}

ShellResult GtkShell::create_tray(std::string_view id, const TrayIconSpec& spec) {
  VESK_ASSERT_MAIN();
  if (impl_->app == nullptr) return std::string("the shell is not running");
  // An existing icon is never replaced: the caller removes it first or uses the setters.
  if (impl_->trays.has(id)) return "tray icon " + std::string(id) + " exists";
  // The indicator keeps a bare pointer to Impl for its menu callback; on_shutdown clears the icons
  // while Impl still exists.
  impl_->trays.add(id, std::make_unique<TrayIndicator>(id, spec, Impl::on_menu_item, impl_.get()));
  return {};
}

ShellResult GtkShell::set_tray_icon(std::string_view id, std::string_view image_path) {
  VESK_ASSERT_MAIN();
  return impl_->trays.with(id, [&](TrayIndicator& tray) -> ShellResult {
    tray.set_icon(image_path);
    return {};
  });
}

ShellResult GtkShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  VESK_ASSERT_MAIN();
  return impl_->trays.with(id, [&](TrayIndicator& tray) -> ShellResult {
    tray.set_tooltip(tooltip);
    return {};
  });
}

ShellResult GtkShell::set_tray_menu(std::string_view id, const Menu& menu) {
  VESK_ASSERT_MAIN();
  return impl_->trays.with(id, [&](TrayIndicator& tray) -> ShellResult {
    tray.set_menu(menu);
    return {};
  });
}

ShellResult GtkShell::set_tray_title(std::string_view id, std::string_view title) {
  VESK_ASSERT_MAIN();
  return impl_->trays.with(id, [&](TrayIndicator& tray) -> ShellResult {
    tray.set_title(title);
    return {};
  });
}

bool GtkShell::remove_tray(std::string_view id) {
  VESK_ASSERT_MAIN();
  return impl_->trays.remove(id);
}

ShellResult GtkShell::set_tray_visible(std::string_view id, bool visible) {
  VESK_ASSERT_MAIN();
  return impl_->trays.with(id, [&](TrayIndicator& tray) -> ShellResult {
    tray.set_visible(visible);
    return {};
  });
}

// An empty result means no reason was found why the icon would not be seen; otherwise the text
// names one. The desktop side is checked first, so a missing host is reported ahead of an icon
// that has not registered.
std::optional<std::string> GtkShell::tray_unseen(std::string_view id) {
  VESK_ASSERT_MAIN();
  return impl_->trays.with(id, [&](TrayIndicator& tray) -> std::optional<std::string> {
    if (auto missing = watcher_without_host(impl_->session_bus())) return missing;
    if (!tray.registered()) return std::string("the tray icon is not registered with the StatusNotifier watcher");
    return std::nullopt;
  });
}

// ---- the application

void GtkShell::request_exit(int status) {
  // Never held back; queued so it does not run inside its caller.
  post([impl = impl_.get(), alive = impl_->alive_, status] {
    // The flag is tested before the bare pointer is touched, as the shell may be gone when this
    // runs.
    if (alive->load()) impl->begin_exit(status);
  });
}

}  // namespace vesk::shell::gtk
