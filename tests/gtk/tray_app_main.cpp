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
// window stays on the screen).
#include <gtk/gtk.h>

#include <cstdio>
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

vesk::assets::Served serve(std::string_view path) {
  if (path == "/index.html") return {"/index.html", "<!doctype html><title>tray</title>", "text/html", std::nullopt};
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
