// Start-up on Linux: the logger, the shared state, the application context
// on its own thread, and the GTK shell's run loop with the application's
// handlers, in that order.
#include <cstdio>
#include <utility>

#include "app.hpp"
#include "assets/assets.hpp"
#include "build_app.hpp"
#include "ipc.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "tray/app_menu.hpp"
#include "tray/tray.hpp"

namespace vesk {

namespace {

constexpr int STARTUP_FAILURE = 101;

shell::gtk::WindowConfig window_config(const app_config::WindowSettings& w, const app_config::Icon& icon) {
  shell::gtk::WindowConfig config;
  config.label = w.label;
  config.title = w.title;
  config.width = static_cast<int>(w.width);
  config.height = static_cast<int>(w.height);
  config.min_width = static_cast<int>(w.min_width);
  config.min_height = static_cast<int>(w.min_height);
  config.resizable = w.resizable;
  config.visible = w.visible;
  config.icon_width = static_cast<int>(icon.width);
  config.icon_height = static_cast<int>(icon.height);
  config.icon_rgba = icon.rgba;
  return config;
}

}  // namespace

int run() { return run(production_environment()); }

int run(Environment env) { return run(std::move(env), app_config::built_in().identifier); }

int run(Environment env, std::string application_id) {
  log::init_from_env();

  const auto& config = app_config::built_in();
  const build_app::AppContext* context = nullptr;
  auto shell = std::make_shared<shell::gtk::GtkShell>(
      std::move(application_id), window_config(config.windows.front(), app_config::default_window_icon()),
      [&context](std::string_view path) {
        auto served = assets::serve(*context->assets, path, context->config->production_csp);
        log::get("vesk::window")
            ->debug("[window] Serving {} for {} ({} bytes)", served.path, path, served.bytes.size());
        return served;
      });

  auto app = App::create(std::move(env), shell, std::make_shared<tray::ShellTray>());
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return STARTUP_FAILURE;
  }

  auto built = build_app::build_on_own_thread(assets::embedded());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return STARTUP_FAILURE;
  }
  context = &*built;

  App& a = **app;
  if (auto menu = tray::install_macos_menu(a); !menu) {
    std::fprintf(stderr, "%s\n", menu.error().c_str());
    return STARTUP_FAILURE;
  }
  shell::Handlers handlers;
  handlers.setup = [&a] { setup_app(a); };
  handlers.run_event = [&a](shell::RunEvent event) { handle_run_event(a, event); };
  handlers.window_event = [&a](std::string_view label, shell::WindowEvent event) {
    return handle_window_event(a, label, event);
  };
  handlers.menu_event = [&a](std::string_view id) { tray::actions::handle_menu_event(a, id); };
  handlers.app_command = [&a](shell::CommandCall& call) {
    return route_command(a, call.command, call.arguments_json, std::move(call.reply));
  };
  handlers.second_instance = [&a] { handle_second_instance(a); };
  return shell->run(std::move(handlers));
}

}  // namespace vesk
