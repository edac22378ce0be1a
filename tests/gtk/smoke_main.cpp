// vesk_gtk_smoke: runs the GTK shell with a small page of its own and prints
// one line for each thing that happens, for gtk_shell_test to read.
//   vesk_gtk_smoke APPLICATION_ID
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "app_config.hpp"
#include "application_window.hpp"
#include "commands/events.hpp"
#include "ipc.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace {

using vesk::shell::CommandCall;
using vesk::shell::RunEvent;
using vesk::shell::WindowEvent;

constexpr const char* kEnvelope = R"({"ok":true,"data":42,"error":null})";
// Quotes, a closing script tag and non-ASCII text: data, never script text.
constexpr const char* kEventPayload = R"({"n":7,"text":"</script>\"'`${x}\u2028 ünï"})";

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>smoke</title></head>
<body><div data-vesk-drag-region>title bar</div>
<script src="/smoke.js"></script></body></html>
)html";

// Served under the application's own policy, so its script is a file.
constexpr const char* kScript = R"js(
(async () => {
  const shell = window.__VESK_SHELL__;
  if (!shell) return;
  const ipc = (channel, payload) => shell.invoke('ipc_invoke', { request: { channel, payload } });
  try {
    const envelope = await ipc('hello', null);
    // A page loaded again after its web process ended only says so.
    if (envelope.data === 'again') {
      await ipc('reloaded', null);
      return;
    }
    await ipc('envelope', envelope);
    // A message nested a million deep, straight to the handler.
    const depth = 1000000;
    window.webkit.messageHandlers.vesk.postMessage(
      '{"id":1,"command":"ipc_invoke","args":{"request":' + '['.repeat(depth) + ']'.repeat(depth) + '}}');
    await ipc('deep-survived', null);
    // Through the bridge, arguments nested deeper than the reader reads are
    // still answered: an application call with the envelope of an unreadable
    // payload, a shell command with a refusal. Neither promise waits for ever.
    const nested = JSON.parse('['.repeat(200) + ']'.repeat(200));
    const deepReply = await ipc('deep-call', nested);
    let deepRefusal = null;
    try { await shell.invoke('plugin:event|listen', { event: nested }); } catch (e) { deepRefusal = e; }
    await ipc('deep-answered', { reply: deepReply, refusal: deepRefusal });
    // A frame of another origin posts to the handler itself; it has no bridge
    // and no token. It also asks for vesk:// URIs of other origins.
    const framed = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.src = '/frame.html';
    document.body.appendChild(frame);
    const { requests, ...posted } = await framed;
    await ipc('frame-posted', posted);
    await ipc('other-origins', requests);
    // The loopback names of other platforms' shells are not the page's.
    let fetched = 'answered';
    try {
      await fetch('http://ipc.localhost/probe', { method: 'POST', body: 'x' });
    } catch (e) {
      fetched = 'refused';
    }
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('answered');
      img.onerror = () => resolve('refused');
      img.src = 'http://asset.localhost/i.png';
    });
    await ipc('localhost', { fetch: fetched, image });
    let evalBlocked = false;
    try { eval('1'); } catch (e) { evalBlocked = true; }
    await ipc('eval-blocked', evalBlocked);
    const received = new Promise((resolve) => {
      shell.listen('smoke-event', resolve).then((id) => ipc('listening', id));
    });
    await ipc('event', await received);
    let refusal = null;
    try { await shell.invoke('plugin:made|up', {}); } catch (e) { refusal = e; }
    await ipc('refused', refusal);
    await ipc('window-open', window.open('vesk://app/other.html') === null);
    // Leaving the application's origin (for the test's local service on
    // port 80) is refused: the page stays where it is. The second call is
    // answered once the shell has refused.
    await ipc('leaving', null);
    location.assign('http://127.0.0.1/elsewhere');
    await ipc('navigation-refused', null);
    await ipc('navigation', location.href);
    // The application's own dispatch behind the same bridge: a real channel
    // and a real event.
    const settings = await ipc('settings:get', null);
    await ipc('real-envelope', settings);
    const changed = new Promise((resolve) => {
      shell.listen('settings:onChange', resolve).then(() => ipc('listening-real', null));
    });
    await ipc('real-event', await changed);
    // Opened by the test's handler of https URLs, which records what it got.
    await shell.invoke('plugin:opener|open_url', { url: 'https://example.invalid/opened' });
    await ipc('opened', null);
    await shell.invoke('plugin:window|show', {});
    await ipc('shown', null);
  } catch (e) {
    ipc('failure', String(e));
  }
})();
)js";

// A sandboxed frame, so of an origin of its own: it cannot reach the top
// frame's script. It also asks for images at vesk:// URIs of the
// application's origin and of others; the page server answers a path of
// /probe/ with one on any request that reaches it.
constexpr const char* kFrame = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vesk;
let posted = 0;
if (handler) {
  for (const token of [undefined, '', 'guess', '__VESK_BRIDGE_TOKEN__']) {
    handler.postMessage(JSON.stringify(
        { id: 7, command: 'ipc_invoke', args: { request: { channel: 'from-frame', payload: null } }, token }));
    posted += 1;
  }
}
let bridge = 'reached';
try {
  parent.__VESK_SHELL__.invoke('ipc_invoke', { request: { channel: 'from-frame', payload: null } });
} catch (e) {
  bridge = e.name;
}
(async () => {
  const requests = {};
  for (const [name, url] of [
    ['own', 'vesk://app/probe/own'],
    ['upper-case', 'vesk://APP/probe/upper-case'],
    ['other-host', 'vesk://app.evil/probe/other-host'],
    ['longer-host', 'vesk://apps/probe/longer-host'],
    ['port', 'vesk://app:8080/probe/port'],
    ['user-info', 'vesk://x@app/probe/user-info'],
    ['encoded-host', 'vesk://%61pp/probe/encoded-host'],
  ]) {
    requests[name] = await new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve('answered');
      image.onerror = () => resolve('refused');
      image.src = url;
    });
  }
  parent.postMessage({ posted, bridge, requests }, '*');
})();
</script></body></html>
)html";

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int visible_windows() {
  int count = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    // Application windows only: the tray's stand-in icon has a window too.
    if (GTK_IS_APPLICATION_WINDOW(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      ++count;
    }
  }
  g_list_free(toplevels);
  return count;
}

// Activates the tray menu item labelled `text`, as a click on it would.
bool activate_menu_item(const char* text) {
  bool found = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr && !found; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (child == nullptr || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* item = items; item != nullptr; item = item->next) {
      if (!GTK_IS_MENU_ITEM(item->data)) continue;
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
      if (label != nullptr && std::string_view(label) == text) {
        gtk_menu_item_activate(GTK_MENU_ITEM(item->data));
        found = true;
        break;
      }
    }
    g_list_free(items);
  }
  g_list_free(toplevels);
  return found;
}

vesk::shell::Menu tray_menu(const std::string& open_text) {
  using Kind = vesk::shell::MenuItem::Kind;
  vesk::shell::Menu menu;
  menu.items.push_back({Kind::Action, "tray:open", open_text, true, false, {}});
  menu.items.push_back({Kind::Check, "tray:check", "Check", true, true, {}});
  menu.items.push_back({Kind::Separator, "", "", true, false, {}});
  menu.items.push_back(
      {Kind::Submenu, "", "More", true, false, {{Kind::Action, "tray:inner", "Inner", true, false, {}}}});
  return menu;
}

vesk::assets::Served serve(std::string_view path) {
  const std::string& policy = vesk::app_config::built_in().production_csp;
  if (path == "/index.html") return {"/index.html", kPage, "text/html; charset=utf-8", policy};
  if (path == "/smoke.js") return {"/smoke.js", kScript, "text/javascript", std::nullopt};
  if (path == "/frame.html") return {"/frame.html", kFrame, "text/html; charset=utf-8", std::nullopt};
  if (path.starts_with("/probe/")) {
    say("served " + std::string(path));
    return {std::string(path), R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>)", "image/svg+xml",
            std::nullopt};
  }
  return {};
}

// Tells when the shell logs that it refused a navigation, once armed.
class RefusalWatch final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // `refused` runs for the first refusal after this call.
  void arm(std::function<void()> refused) {
    std::lock_guard lock(mutex_);
    refused_ = std::move(refused);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (refused_ &&
        std::string_view(message.payload.data(), message.payload.size()) == "refused navigation to another origin") {
      std::exchange(refused_, nullptr)();
    }
  }
  void flush_() override {}

 private:
  std::function<void()> refused_;
};

// Reports the window's page title whenever it changes.
gboolean report_title(gpointer) {
  static std::string last;
  GtkWindow* window = application_window();
  GtkWidget* child = window != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child)) return G_SOURCE_CONTINUE;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(child));
  std::string now = title != nullptr ? title : "";
  if (now != last) {
    last = now;
    say("title " + now);
  }
  return G_SOURCE_CONTINUE;
}

// Reports the decorations the window asks the window manager for (the
// decorations field of _MOTIF_WM_HINTS) whenever they change: 0 frameless.
gboolean report_decorations(gpointer) {
  static long last = -1;
  GtkWindow* window = application_window();
  GdkWindow* surface = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (surface == nullptr) return G_SOURCE_CONTINUE;
  GdkAtom hints = gdk_atom_intern_static_string("_MOTIF_WM_HINTS");
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  long now = -1;
  if (gdk_property_get(surface, hints, hints, 0, 5 * 4, FALSE, &type, &format, &length, &data) && data != nullptr) {
    // Asked for in bytes (five 32-bit fields); format 32 comes back as longs:
    // flags, functions, decorations, ...
    const auto* fields = reinterpret_cast<const long*>(data);
    if (format == 32 && length >= static_cast<gint>(3 * sizeof(long)) && (fields[0] & (1L << 1)) != 0) {
      now = fields[2];
    }
  }
  g_free(data);
  if (now != last) {
    last = now;
    say("decorations " + std::to_string(now));
  }
  return G_SOURCE_CONTINUE;
}

// Reports once that the window reached the fitted height of the size rule.
gboolean on_configured(GtkWidget*, GdkEventConfigure* event, gpointer) {
  static bool reported = false;
  if (!reported && event->height == 770) {
    reported = true;
    say("fitted " + std::to_string(event->width) + "x" + std::to_string(event->height));
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  vesk::shell::gtk::prepare_process();  // as the application starts
  const std::string id = argc > 1 ? argv[1] : "org.vesk.GtkSmoke";
  // Shorter than the size rule's height, so that a fit of the window shows.
  vesk::shell::gtk::WindowConfig config;
  config.height = 700;
  vesk::shell::gtk::GtkShell shell(id, config, serve);
  int loads = 0;
  std::vector<std::thread> repliers;
  auto refusals = std::make_shared<RefusalWatch>();
  vesk::log::get("vesk::shell::gtk")->sinks().push_back(refusals);
  bool refused = false;  // main thread only, like the shell's log calls
  decltype(CommandCall::reply) held_refusal;
  // The application's command path, on the shell under test.
  auto app = vesk::App::create(vesk::production_environment(),
                               std::shared_ptr<vesk::shell::Shell>(&shell, [](vesk::shell::Shell*) {}),
                               std::make_shared<vesk::tray::ShellTray>());
  if (!app) {
    say("app-failed " + app.error());
    return 1;
  }

  vesk::shell::Handlers handlers;
  handlers.setup = [&] {
    say("setup");
    // The menu in force is the one last set: only "Open now" exists.
    auto created = shell.create_tray("smoke", {"/nonexistent/tray.png", "Smoke", tray_menu("Open")});
    auto replaced = shell.set_tray_menu("smoke", tray_menu("Open now"));
    auto titled = shell.set_tray_title("smoke", "1.2 MB/s");
    say("tray " + std::to_string(created.ok() && replaced.ok() && titled.ok() && shell.has_tray("smoke")));
    g_signal_connect(application_window(), "configure-event", G_CALLBACK(on_configured), nullptr);
    g_timeout_add(50, report_title, nullptr);
    g_timeout_add(50, report_decorations, nullptr);
  };
  handlers.menu_event = [](std::string_view menu_id) { say("menu " + std::string(menu_id)); };
  handlers.run_event = [&](RunEvent event) {
    if (event == RunEvent::Ready) say("ready");
    if (event != RunEvent::ExitRequested) return;
    say("exit-requested");
    // Like the exit clean-up: a task that needs the main thread while the
    // main thread waits for it. It goes on once a line (or the end) comes on
    // standard input, so the test can signal the process meanwhile.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      char byte = 0;
      while (read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
      }
      shell.run_on_main([] { say("main-work-during-exit"); });
      done = true;
    });
    shell.wait_serving_main([&] { return done.load(); });
    stopper.join();
    say("exit-clean-up-done");
  };
  // A move goes to the application, whose fit of the window follows it.
  handlers.window_event = [&](std::string_view label, WindowEvent event) {
    if (event != WindowEvent::Moved) return false;
    say("moved");
    return vesk::handle_window_event(**app, label, event);
  };
  handlers.second_instance = [&] {
    say("second-instance visible=" + std::to_string(visible_windows()));
    (void)shell.focus("main");
  };
  handlers.app_command = [&](CommandCall& call) {
    if (call.command != "ipc_invoke") return false;
    const auto arguments = nlohmann::json::parse(call.arguments_json, nullptr, false);
    const auto& request = arguments.at("request");
    const std::string channel = request.at("channel").get<std::string>();
    say("ipc " + channel + " visible=" + std::to_string(visible_windows()) + " origin=" +
        std::to_string(call.from_app_origin) + " payload=" + request.value("payload", nlohmann::json()).dump());
    if (channel == "hello" && ++loads > 1) {
      call.reply(std::string(R"({"ok":true,"data":"again","error":null})"));
      return true;
    }
    if (channel == "leaving") {
      // The page's next call waits until the shell has refused its navigation.
      refusals->arm([&held_refusal, &refused] {
        refused = true;
        if (held_refusal) std::exchange(held_refusal, nullptr)(std::string(kEnvelope));
      });
    }
    if (channel == "navigation-refused" && !refused) {
      held_refusal = call.reply;
      return true;
    }
    if (channel == "settings:get" || channel == "deep-call")
      return vesk::route_command(**app, call.command, call.arguments_json, call.reply);
    if (channel == "listening") (void)shell.emit("smoke-event", kEventPayload);
    if (channel == "listening-real") vesk::commands::emit_settings_state(**app, vesk::settings::UserSettings{});
    if (channel == "shown") {
      say("activated old=" + std::to_string(activate_menu_item("Open")) +
          " new=" + std::to_string(activate_menu_item("Open now")));
      int x = 0;
      int y = 0;
      gtk_window_get_position(application_window(), &x, &y);
      gtk_window_move(application_window(), x + 16, y + 16);
    }
    // The application answers later, from another thread.
    repliers.emplace_back([reply = call.reply] { reply(std::string(kEnvelope)); });
    return true;
  };

  const int status = shell.run(std::move(handlers));
  // Work for the main thread after its run loop has ended returns undone.
  std::thread late([&] {
    shell.run_on_main([] { say("ran-after-end"); });
    say("late-work-returned");
  });
  late.join();
  for (auto& replier : repliers) replier.join();
  (*app)->tasks().join_all();
  say("exited " + std::to_string(status));
  return status;
}
