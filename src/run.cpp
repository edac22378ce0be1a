// Start-up on Linux: the logger, the choice of how WebKit hands the page's
// frames over (before the program starts a thread), the shared state, the application context
// on its own thread, and the GTK shell's run loop with the application's
// handlers, in that order.
#include <cstdio>
#include <utility>

#include "app.hpp"
#include "assets/assets.hpp"
#include "build_app.hpp"
#include "devserver/dev_server.hpp"
#include "http/client.hpp"
#include "ipc.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "tray/app_menu.hpp"
#include "tray/tray.hpp"

namespace vesk {

namespace {

constexpr int STARTUP_FAILURE = 101;

// A development build (VESK_DEV_SERVER) takes its page from the development
// server; every other build shows the embedded page.
#ifdef VESK_DEV_SERVER
constexpr bool DEVELOPMENT_BUILD = true;
#else
constexpr bool DEVELOPMENT_BUILD = false;
#endif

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
  // Before the program starts a thread of its own.
  shell::gtk::prepare_process();

  const auto& config = app_config::built_in();
  const build_app::AppContext* context = nullptr;
  const auto source = app_config::page_source(config, DEVELOPMENT_BUILD);
  shell::gtk::PageServer serve_page;
  if (source.dev_server_url) {
    auto client = http::Client::create();
    if (!client) {
      std::fprintf(stderr, "%s\n", client.error().c_str());
      return STARTUP_FAILURE;
    }
    log::get("vesk::window")->info("[window] The page comes from the development server {}", *source.dev_server_url);
    serve_page = devserver::page_server(*client, *source.dev_server_url, source.content_security_policy);
  } else {
    log::get("vesk::window")->info("[window] The page comes from the embedded assets");
    serve_page = [&context, policy = source.content_security_policy](std::string_view request) {
      // The embedded page is found by its path alone.
      const std::string_view path = request.substr(0, request.find('?'));
      auto served = assets::serve(*context->assets, path, policy);
      log::get("vesk::window")->debug("[window] Serving {} for {} ({} bytes)", served.path, path, served.bytes.size());
      return served;
    };
  }
  auto shell = std::make_shared<shell::gtk::GtkShell>(
      std::move(application_id), window_config(config.windows.front(), app_config::default_window_icon()),
      std::move(serve_page), env.web_extension_dir);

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
