// vesk_gtk_page_probe: runs the GTK shell with the embedded page, served as
// the application serves it, in a window of the application's width and
// WINDOW_HEIGHT, behind the application's own command dispatch. The host
// document gets one more module script, /vesk-probe.js, which waits for the
// page's first render and reports what the page's stylesheet made of the
// window through the channel "vesk-probe"; this program prints it as
//   probe {"fit":"…","dialWidth":"…","innerWidth":…,"innerHeight":…,"textWidths":{…}}
// and ends. textWidths holds the width of one Latin sample drawn in the
// body's font ("page") and in each of a few named fonts, to tell which font
// the page's text is drawn in.
//   vesk_gtk_page_probe APPLICATION_ID WINDOW_HEIGHT
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "app_config.hpp"
#include "assets/assets.hpp"
#include "environment.hpp"
#include "ipc.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "tray/tray.hpp"

namespace {

constexpr std::string_view kProbePath = "/vesk-probe.js";

// Reads the fit factor from the root and the size of the connection dial's
// box, which the stylesheet derives from it, once the page has rendered.
constexpr const char* kProbe = R"js(
const rendered = () => document.getElementById("app")?.firstElementChild != null;
const settle = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
(async () => {
  while (!rendered()) await settle();
  await settle();
  const dial = document.createElement("div");
  dial.className = "connection-dial-wrap";
  document.body.append(dial);
  const textWidth = (family) => {
    const sample = document.createElement("span");
    sample.textContent = "Vesk Singapore Residential 02";
    sample.style.cssText = "position: absolute; white-space: nowrap; font-size: 40px; font-weight: 700";
    if (family) sample.style.fontFamily = family;
    document.body.append(sample);
    const width = sample.getBoundingClientRect().width;
    sample.remove();
    return width;
  };
  const report = {
    fit: getComputedStyle(document.documentElement).getPropertyValue("--fit-t").trim(),
    dialWidth: getComputedStyle(dial).width,
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    textWidths: {
      page: textWidth(null),
      sans: textWidth('"DejaVu Sans"'),
      mono: textWidth('"DejaVu Sans Mono"'),
      cjk: textWidth('"WenQuanYi Micro Hei"'),
    },
  };
  dial.remove();
  await window.__VESK_SHELL__.invoke("ipc_invoke", { request: { channel: "vesk-probe", payload: report } });
})();
)js";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  vesk::shell::gtk::prepare_process();  // as the application starts
  if (argc != 3) {
    std::fputs("usage: vesk_gtk_page_probe APPLICATION_ID WINDOW_HEIGHT\n", stderr);
    return 2;
  }
  const auto& config = vesk::app_config::built_in();
  const auto& main_window = config.windows.front();
  vesk::shell::gtk::WindowConfig window;
  window.label = main_window.label;
  window.title = main_window.title;
  window.width = static_cast<int>(main_window.width);
  window.height = std::stoi(argv[2]);
  window.min_width = static_cast<int>(main_window.min_width);
  window.min_height = static_cast<int>(main_window.min_height);
  window.visible = true;

  const vesk::assets::AssetTable& table = vesk::assets::embedded();
  const std::string policy = config.production_csp;
  vesk::shell::gtk::GtkShell shell(argv[1], window, [&](std::string_view path) {
    if (path == kProbePath) return vesk::assets::Served{std::string(kProbePath), kProbe, "text/javascript", {}};
    vesk::assets::Served served = vesk::assets::serve(table, path, policy);
    if (served.path == "/index.html") {
      const std::size_t head = served.bytes.find("</head>");
      if (head != std::string::npos) {
        served.bytes.insert(head, "<script type=\"module\" src=\"" + std::string(kProbePath) + "\"></script>");
      }
    }
    return served;
  });

  auto app = vesk::App::create(vesk::production_environment(),
                               std::shared_ptr<vesk::shell::Shell>(&shell, [](vesk::shell::Shell*) {}),
                               std::make_shared<vesk::tray::ShellTray>());
  if (!app) {
    say("app-failed " + app.error());
    return 1;
  }

  vesk::shell::Handlers handlers;
  handlers.setup = [] {};
  handlers.run_event = [](vesk::shell::RunEvent) {};
  handlers.window_event = [](std::string_view, vesk::shell::WindowEvent) { return false; };
  handlers.menu_event = [](std::string_view) {};
  handlers.second_instance = [] {};
  handlers.app_command = [&](vesk::shell::CommandCall& call) {
    if (call.command == "ipc_invoke") {
      const auto arguments = nlohmann::json::parse(call.arguments_json, nullptr, false);
      const auto request =
          arguments.is_object() ? arguments.value("request", nlohmann::json::object()) : nlohmann::json::object();
      if (request.is_object() && request.value("channel", "") == "vesk-probe") {
        say("probe " + request.value("payload", nlohmann::json()).dump());
        call.reply(std::string(R"({"ok":true,"data":null,"error":null})"));
        shell.request_exit(0);
        return true;
      }
    }
    return vesk::route_command(**app, call.command, call.arguments_json, std::move(call.reply));
  };

  const int status = shell.run(std::move(handlers));
  (*app)->tasks().join_all();
  say("exited " + std::to_string(status));
  return status;
}
