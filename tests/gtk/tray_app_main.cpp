// vesk_tray_app: the application's tray on the real GTK shell and Ayatana
// indicator, with the connection run by the fake privileged runtime and the
// fake proxy core, for tray_dbus_test.py to drive over D-Bus.
//   vesk_tray_app WORK_DIR
// Lines on standard input are IPC requests ({"channel": ..., "payload": ...})
// answered through the application's own dispatch; it prints "ready" once
// the tray exists, each answer as "reply <envelope>", and at the end
// "exited <status> core-running=<0|1>". The line "close-window" shows the
// window and closes it as the window manager's close button does, then
// prints "closed visible=<0|1>" (without a window manager a minimised
// window stays on the screen). The line "focus-window" shows the window and
// gives it the keyboard, then prints "focused window"; "key ACCELERATOR"
// ("q", "<Control>q") presses and releases that key in the window as the
// keyboard would, then prints "pressed ACCELERATOR"; "page-title" prints
// "page-title TITLE", the title that the page's key field sets to "typed:"
// and its text once it has the focus.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "application_window.hpp"
#include "constants.hpp"
#include "fake_runtime.hpp"
#include "ipc.hpp"
#include "json/record.hpp"
#include "lib.hpp"
#include "nodeapi/records.hpp"
#include "settings.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "store.hpp"
#include "test_environment.hpp"
#include "tray/actions.hpp"
#include "tray/tray.hpp"

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

constexpr const char* kAccount = R"({"uuid": "u-1", "enable": 1,
  "traffic": {"used": 0, "total": 0, "remaining": 0},
  "nodes": [
    {"node_id": 11, "node_name": "Tokyo 1", "node_type": "vless", "connect_add": "n11.example", "node_port": 443,
     "tls": "tls", "pro_node": false, "country": "jp"},
    {"node_id": 12, "node_name": "Berlin", "node_type": "vless", "connect_add": "n12.example", "node_port": 443,
     "tls": "tls", "pro_node": false}
  ]})";

// The window shown, then a delete event as the window manager sends for its
// close button.
void close_window(vesk::shell::Shell& shell) {
  shell.run_on_main([&shell] {
    (void)shell.show("main");
    GtkWindow* window = application_window();
    if (window == nullptr) {
      say("closed no-window");
      return;
    }
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    say(std::string("closed visible=") + (gtk_widget_get_visible(GTK_WIDGET(window)) ? "1" : "0"));
  });
}

WebKitWebView* page_view(GtkWindow* window) {
  GtkWidget* child = window != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// One key event of `keyval` with `modifiers` held, as X delivers it to the
// focused window: the keyboard's keycode for it, through GTK's own dispatch.
void send_key(GtkWindow* window, GdkEventType type, guint keyval, GdkModifierType modifiers) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gdk_window_get_display(surface);
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys)) return;
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(surface));
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = modifiers;
  event->key.keyval = keyval;
  event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  event->key.group = static_cast<guint8>(keys[0].group);
  gchar text[8] = {};
  g_unichar_to_utf8(gdk_keyval_to_unicode(keyval), text);
  event->key.string = g_strdup(modifiers == 0 ? text : "");
  event->key.length = static_cast<gint>(std::strlen(event->key.string));
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
  g_free(keys);
}

// The window shown and given the keyboard (without a window manager GTK
// sets the X input focus itself), the page focused in it.
void focus_window(vesk::shell::Shell& shell) {
  shell.run_on_main([&shell] {
    (void)shell.show("main");
    GtkWindow* window = application_window();
    WebKitWebView* view = page_view(window);
    if (view == nullptr) {
      say("focused none");
      return;
    }
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    say("focused window");
  });
}

void press_key(vesk::shell::Shell& shell, const std::string& accelerator) {
  shell.run_on_main([accelerator] {
    guint keyval = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
    GtkWindow* window = application_window();
    if (keyval == 0 || window == nullptr || !gtk_widget_get_realized(GTK_WIDGET(window))) {
      say("pressed none");
      return;
    }
    send_key(window, GDK_KEY_PRESS, keyval, modifiers);
    send_key(window, GDK_KEY_RELEASE, keyval, modifiers);
    say("pressed " + accelerator);
  });
}

void report_page_title(vesk::shell::Shell& shell) {
  shell.run_on_main([] {
    WebKitWebView* view = page_view(application_window());
    const char* title = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
    say(std::string("page-title ") + (title != nullptr ? title : ""));
  });
}

// The key field takes the focus once the window has it; the title then
// follows its text.
constexpr const char* kPage =
    "<!doctype html><title>tray</title>"
    "<input id=\"key\" autofocus onfocus=\"document.title = 'typed:' + this.value\" "
    "oninput=\"document.title = 'typed:' + this.value\">";

vesk::assets::Served serve(std::string_view path) {
  if (path == "/index.html") return {"/index.html", kPage, "text/html", std::nullopt};
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path work = argv[1];
  vesk::constants::ControlApiPort::prefer(0);

  vesk::testing::TestEnvironment t;
  t.data_dir = work / "data";
  auto runtime = std::make_shared<vesk::testing::FakeRuntime>();
  runtime->work_dir = t.data_dir / "mihomo";
  vesk::Environment env = t.env;
  env.privileged_runtime = runtime;
  env.clock = std::shared_ptr<vesk::tasks::Clock>(&vesk::tasks::system_clock(), [](vesk::tasks::Clock*) {});
  env.privileged_layout = vesk::runtime::PrivilegedLayout::under_root(work / "sys");
  env.resource_dir = []() -> vesk::Expected<std::filesystem::path, std::string> { return std::string("none"); };
  vesk::testing::put_placeholder_core(env);

  vesk::shell::gtk::WindowConfig window;
  window.visible = false;
  vesk::shell::gtk::GtkShell shell("org.vesk.TrayTest", window, serve);
  auto created =
      vesk::App::create(std::move(env), std::shared_ptr<vesk::shell::Shell>(&shell, [](vesk::shell::Shell*) {}),
                        std::make_shared<vesk::tray::ShellTray>());
  if (!created) {
    say("app-failed " + created.error());
    return 1;
  }
  vesk::App& app = **created;

  auto account = vesk::json::read<vesk::nodeapi::MeResponse>(kAccount);
  vesk::settings::UserSettings settings;
  settings.proxy_mode = vesk::settings::ProxyMode::Split;
  settings.selected_node_id = "11";
  settings.locale = "en";
  if (!account || !vesk::store::write_json(app.env(), vesk::store::ACCOUNT_CACHE_FILE, *account) ||
      !vesk::settings::save(app.env(), settings)) {
    say("setup-failed");
    return 1;
  }

  vesk::shell::Handlers handlers;
  handlers.setup = [&] {
    vesk::setup_app(app);
    say(std::string("ready ") + (shell.has_tray(vesk::tray::TRAY_ID) ? "tray" : "no-tray"));
    std::thread([&app] {
      for (std::string line; std::getline(std::cin, line);) {
        if (line == "close-window") {
          close_window(app.shell());
          continue;
        }
        if (line == "focus-window") {
          focus_window(app.shell());
          continue;
        }
        if (line.starts_with("key ")) {
          press_key(app.shell(), line.substr(4));
          continue;
        }
        if (line == "page-title") {
          report_page_title(app.shell());
          continue;
        }
        nlohmann::json args{{"request", nlohmann::json::parse(line)}};
        vesk::route_command(app, "ipc_invoke", args.dump(), [](vesk::Expected<std::string, std::string> out) {
          say("reply " + (out ? out.value() : out.error()));
        });
      }
    }).detach();
  };
  handlers.run_event = [&](vesk::shell::RunEvent event) { vesk::handle_run_event(app, event); };
  handlers.window_event = [&](std::string_view label, vesk::shell::WindowEvent event) {
    return vesk::handle_window_event(app, label, event);
  };
  handlers.menu_event = [&](std::string_view id) {
    say("menu " + std::string(id));
    vesk::tray::actions::handle_menu_event(app, id);
  };
  handlers.app_command = [](vesk::shell::CommandCall&) { return false; };
  handlers.second_instance = [] {};

  const int status = shell.run(std::move(handlers));
  app.state().auto_reconnect.store(false);
  app.tasks().request_stop();
  app.state().settings_changed.notify();  // the refresh scheduler pauses on it
  app.tasks().join_all();
  say("exited " + std::to_string(status) + " core-running=" + std::to_string(runtime->running() ? 1 : 0) +
      " stops=" + std::to_string(runtime->count("stop")));
  return status;
}
