#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "assets/policy.hpp"
#include "json/value.hpp"
#include "log.hpp"
#include "platform/own_env.hpp"
#include "shell/gtk/allocator.hpp"
#include "shell/gtk/app_origin.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/input_method.hpp"
#include "shell/gtk/menu.hpp"

namespace vesk::shell::gtk {
namespace {

constexpr const char* kScheme = "vesk";
constexpr const char* kStartUri = "vesk://app/";
constexpr const char* kMessageHandler = "vesk";
constexpr double kMemoryPollSeconds = 300.0;
constexpr unsigned kMemoryLimitMb = 60;

std::shared_ptr<spdlog::logger> logger() {
  static auto instance = log::get("vesk::shell::gtk");
  return instance;
}

// Window, webview and tray objects are only touched on the main thread.
#define VESK_ASSERT_MAIN() assert(on_main_thread())

std::string no_window(std::string_view label) { return "no window " + std::string(label); }
std::string no_tray(std::string_view id) { return "no tray icon " + std::string(id); }

// The origin rule for a URI WebKit hands over, which may be missing.
bool names_app_origin(const char* uri) { return uri != nullptr && is_app_uri(uri); }

// Hands the configured icon to the window manager (_NET_WM_ICON on X11).
void set_window_icon(GtkWindow* window, const WindowConfig& config) {
  const auto size = static_cast<std::size_t>(config.icon_width) * static_cast<std::size_t>(config.icon_height) * 4;
  if (size == 0 || config.icon_rgba.size() != size) return;
  GBytes* bytes = g_bytes_new(config.icon_rgba.data(), size);
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.icon_width, config.icon_height,
                                              config.icon_width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

// WebKit's switch from its DMA-BUF renderer to shared-memory images, read
// from the environment when the first view is made.
constexpr const char* kFramesAsImages = "WEBKIT_DISABLE_DMABUF_RENDERER";
// Set by prepare_process before the program starts a thread; read afterwards.
bool frames_as_images = false;

// A launch context whose programs get the environment without the
// variables the application set for itself alone.
GAppLaunchContext* launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : platform::kept_from_children()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

// Only https URLs with a host and no user information leave the application.
bool is_openable_url(const std::string& url) {
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0 && host != nullptr && *host != '\0' &&
            g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ok;
}

// Sources of the page's policy that this shell does not serve: WebKitGTK
// resolves every *.localhost name to loopback, so naming them would let the
// page reach whatever listens there.
constexpr std::string_view kUnservedSources[] = {"ipc:", "http://ipc.localhost", "asset:", "http://asset.localhost"};

// A web process that ends again this soon after the last one is not restarted.
constexpr gint64 kCrashLoopUs = 30 * G_USEC_PER_SEC;

constexpr const char* kTokenPlaceholder = "__VESK_BRIDGE_TOKEN__";

// Leads every answer to a message of the page (see `Answer`); WebKit's own
// rejections never start with a control character.
constexpr std::string_view kAnswerMark = "\x01vesk:";

constexpr const char* kErrorDocument =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vesk</title></head>"
    "<body style=\"font: 14px sans-serif; padding: 24px\"><p>This window stopped working. "
    "Quit Vesk from its tray icon and start it again.</p></body></html>";

// 128 random bits from the operating system, as hexadecimal text.
std::string new_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR) {
      logger()->critical("no random bytes for the bridge token: {}", g_strerror(errno));
      std::abort();
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
  }
  return "ended";
}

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

// `text` as valid UTF-8, ending at its first NUL as a C string would.
std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string copy(valid);
  g_free(valid);
  return copy;
}

GVariant* utf8_variant(std::string_view text) { return g_variant_new_string(valid_utf8(text).c_str()); }

void on_call_finished(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) {
    logger()->warn("call into the page failed: {}", error->message);
    g_error_free(error);
  }
  if (value != nullptr) g_object_unref(value);
}

// Calls `body` in the page's main world with `arguments` (a floating a{sv}).
void call_page(WebKitWebView* view, const char* body, GVariant* arguments) {
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, on_call_finished,
                                                 nullptr);
}

}  // namespace

struct Window {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  std::uint64_t serial = 0;  // tells a rebuilt window of the same label from its predecessor
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool minimized = false;
  int x = INT_MIN;
  int y = INT_MIN;
  std::string token;           // the bridge token of the current document
  gint64 last_crash_us = 0;    // when the web process last ended, monotonic
  bool showing_error = false;  // the error document replaced the page
};

struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // owned reference
  bool registered = false;    // a StatusNotifier watcher took the item
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  std::filesystem::path web_extension_dir;
  std::string application_id;
  WindowConfig config;
  PageServer serve_page;
  Handlers handlers;

  std::atomic<std::thread::id> main_thread;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  bool activated = false;
  bool exiting = false;
  int exit_status = 0;
  gboolean system_prefers_dark = FALSE;
  guint signal_sources[2] = {0, 0};
  std::uint64_t next_serial = 1;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::map<std::string, Tray, std::less<>> trays;
  // Lets replies from other threads find out that the shell is gone.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  // Waits of run_on_main, which end without running their work once the run
  // loop has ended.
  struct MainWaits {
    std::mutex mutex;
    std::condition_variable cv;
    bool loop_ended = false;
  };
  std::shared_ptr<MainWaits> main_waits = std::make_shared<MainWaits>();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread.load(); }

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // ---- exit

  void begin_exit(int status) {
    exit_status = status;
    if (!exiting) {
      exiting = true;
      if (handlers.run_event) handlers.run_event(RunEvent::ExitRequested);
    }
    if (app != nullptr) g_application_quit(G_APPLICATION(app));
  }

  static gboolean on_unix_signal(gpointer data) {
    static_cast<Impl*>(data)->begin_exit(0);
    return G_SOURCE_CONTINUE;
  }

  // ---- page serving

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!names_app_origin(webkit_uri_scheme_request_get_uri(request))) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the application's origin");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path == nullptr || *raw_path == '\0' || std::string_view(raw_path) == "/"
                           ? std::string("/index.html")
                           : std::string(raw_path);
    // The query goes with the path: a development server tells modules apart by it.
    if (const char* query = std::strchr(webkit_uri_scheme_request_get_uri(request), '?')) path += query;
    assets::Served served = impl->serve_page(path);
    if (served.bytes.empty() && served.mime_type.empty()) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GBytes* bytes = g_bytes_new(served.bytes.data(), served.bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.mime_type.c_str());
    if (served.content_security_policy) {
      const std::string policy = assets::without_sources(*served.content_security_policy, kUnservedSources);
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- navigation policy

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Covers frames and dropped files too: nothing leaves vesk://app.
        if (names_app_origin(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          logger()->warn("refused navigation to another origin");
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // Nothing the view cannot show turns into a download.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // ---- the command bridge

  using Reply = std::function<void(Expected<std::string, std::string>)>;

  // WebKit's answer to one message of the page, given or released on the main
  // thread only. A handle that ends on another thread without an answer hands
  // its release to the main thread; WebKit then answers `undefined`.
  //
  // Every answer travels as the reply's error message, framed by
  // `kAnswerMark`, "+" and the value as JSON text, or `kAnswerMark`, "-" and
  // the refusal; the bridge script reads the frame. A reply with a value
  // would be a JavaScript value in this process, and WebKit keeps about 300
  // bytes of each one given: 16-22 KiB a minute at the page's one call a
  // second, for as long as the window is shown. Given as the error message,
  // the same text left the process flat.
  struct Answer {
    GtkShell* shell = nullptr;
    std::shared_ptr<std::atomic<bool>> alive;
    WebKitScriptMessageReply* reply = nullptr;

    Answer(GtkShell* owner, std::shared_ptr<std::atomic<bool>> shell_alive, WebKitScriptMessageReply* pending)
        : shell(owner), alive(std::move(shell_alive)), reply(webkit_script_message_reply_ref(pending)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() {
      if (reply == nullptr) return;
      if (!alive->load()) return;  // the shell is gone, and nothing is left to answer
      if (shell->on_main_thread()) {
        webkit_script_message_reply_unref(reply);
      } else {
        shell->post([reply = reply] { webkit_script_message_reply_unref(reply); });
      }
    }

    // The value as JSON text, or the refusal's message.
    void give(bool ok, std::string_view text) {
      if (reply == nullptr) return;
      std::string framed(kAnswerMark);
      framed += ok ? '+' : '-';
      framed += valid_utf8(text);
      webkit_script_message_reply_return_error_message(reply, framed.c_str());
      webkit_script_message_reply_unref(reply);
      reply = nullptr;
    }
  };

  // A reply that may come from any thread, at most once; it answers the
  // page's message on the main thread if the window is still the same one.
  Reply make_reply(const Window& window, std::shared_ptr<Answer> answer) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [this, alive = alive, once, label = window.label, serial = window.serial,
            answer = std::move(answer)](Expected<std::string, std::string> outcome) {
      if (once->exchange(true)) return;
      if (!alive->load()) return;
      auto deliver = [this, alive, label, serial, answer, outcome = std::move(outcome)] {
        if (!alive->load()) return;
        Window* target = find(label);
        if (target == nullptr || target->serial != serial) return;
        answer->give(outcome.ok(), outcome.ok() ? outcome.value() : outcome.error());
      };
      self->post(std::move(deliver));
    };
  }

  // Every message is handled here; one that is dropped is answered `undefined`
  // by WebKit once this returns.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* window = static_cast<Window*>(data);
    // Nothing is read from a view that shows another origin.
    if (!names_app_origin(webkit_web_view_get_uri(window->view))) {
      logger()->warn("dropped a message from another origin");
      return TRUE;
    }
    if (value == nullptr || !jsc_value_is_string(value)) return TRUE;
    auto answer = std::make_shared<Answer>(window->impl->self, window->impl->alive, reply);
    gchar* text = jsc_value_to_string(value);
    // The depth-limited reader: a message nested too deep is refused, not recursed into.
    auto parsed = json::parse(text);
    if (!parsed) {
      answer_unreadable(*window, text, parsed.error(), std::move(answer));
      g_free(text);
      return TRUE;
    }
    g_free(text);
    nlohmann::json message = parsed->to_nlohmann();
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number() || !message.contains("command") ||
        !message["command"].is_string()) {
      logger()->warn("dropped an unreadable message from the page");
      return TRUE;
    }
    // Only the top frame's bridge knows the current document's token.
    if (!message.contains("token") || !message["token"].is_string() || message["token"] != window->token) {
      logger()->warn("dropped a message without the bridge's token");
      return TRUE;
    }
    nlohmann::json arguments = message.contains("args") ? message["args"] : nlohmann::json::object();
    try {
      window->impl->dispatch(*window, std::move(answer), message["command"].get<std::string>(), arguments);
    } catch (const std::exception& error) {
      logger()->error("a command of the page failed: {}", error.what());
    }
    return TRUE;
  }

  // A message the reader refuses as a whole (its arguments nested deeper than
  // the reader's limit, say) is still answered when its top level names a
  // call of this document: an id, a command and the bridge's token, read
  // from the outer object alone. The page's promise then settles instead of
  // waiting for ever. Its arguments go to the application as they stand,
  // whose reader answers for them; a shell command is refused here.
  static void answer_unreadable(Window& window, std::string_view text, const std::string& error,
                                std::shared_ptr<Answer> answer) {
    auto members = json::object_members(text);
    auto member = [&](std::string_view key) -> std::optional<nlohmann::json> {
      if (!members) return std::nullopt;
      for (auto it = members->rbegin(); it != members->rend(); ++it) {  // of repeated keys the last counts
        if (it->first != key) continue;
        auto value = json::parse(it->second);
        if (!value) return std::nullopt;
        return value->to_nlohmann();
      }
      return std::nullopt;
    };
    auto id = member("id");
    auto command = member("command");
    if (!id || !id->is_number() || !command || !command->is_string()) {
      logger()->warn("dropped an unreadable message from the page");
      return;
    }
    auto token = member("token");
    if (!token || !token->is_string() || *token != window.token) {
      logger()->warn("dropped a message without the bridge's token");
      return;
    }
    const std::string name = command->get<std::string>();
    Reply reply = window.impl->make_reply(window, std::move(answer));
    logger()->warn("a message of the page could not be read: {}", error);
    if (name != "ipc_invoke") return reply(Unexpected<std::string>{"invalid args for command " + name + ": " + error});
    std::string arguments = "{}";
    for (auto it = members->rbegin(); it != members->rend(); ++it) {
      if (it->first == "args") {
        arguments = std::string(it->second);
        break;
      }
    }
    // The same routing rule as a readable call: only the application's own
    // origin reaches the application.
    const char* uri = webkit_web_view_get_uri(window.view);
    if (route_page_command(name, window.label, uri != nullptr ? uri : "", arguments) != CommandRoute::Application) {
      return reply(Unexpected<std::string>{"command " + name + " not allowed"});
    }
    CommandCall call{window.label, names_app_origin(uri), name, std::move(arguments), reply};
    if (!window.impl->handlers.app_command || !window.impl->handlers.app_command(call)) {
      reply(Unexpected<std::string>{"unknown command " + name});
    }
  }

  void dispatch(Window& window, std::shared_ptr<Answer> answer, const std::string& command,
                const nlohmann::json& arguments) {
    // The handler lives in the main world and the bridge only in the top
    // frame; every navigation off vesk://app is refused, so a message whose
    // view shows vesk://app comes from the application's own page.
    const char* uri = webkit_web_view_get_uri(window.view);
    const bool from_app_origin = names_app_origin(uri);
    std::string arguments_json = arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Reply reply = make_reply(window, std::move(answer));

    switch (route_page_command(command, window.label, uri != nullptr ? uri : "", arguments_json)) {
      case CommandRoute::Refused: return reply(Unexpected<std::string>{"command " + command + " not allowed"});
      case CommandRoute::Application: {
        CommandCall call{window.label, from_app_origin, command, std::move(arguments_json), reply};
        if (!handlers.app_command || !handlers.app_command(call)) {
          reply(Unexpected<std::string>{"unknown command " + command});
        }
        return;
      }
      case CommandRoute::Shell: reply(run_shell_command(window, command, arguments)); return;
    }
  }

  Expected<std::string, std::string> run_shell_command(Window& window, const std::string& command,
                                                       const nlohmann::json& arguments) {
    const std::string done = "null";
    auto outcome = [&](const ShellResult& result) -> Expected<std::string, std::string> {
      if (result) return done;
      return Unexpected<std::string>{result.error()};
    };
    if (command == "plugin:event|listen" || command == "plugin:event|unlisten") return done;
    if (command == "plugin:window|show") return outcome(self->show(window.label));
    if (command == "plugin:window|set_focus") return outcome(self->focus(window.label));
    if (command == "plugin:window|minimize") {
      gtk_window_iconify(window.window);
      return done;
    }
    if (command == "plugin:window|set_theme") {
      const nlohmann::json* value =
          arguments.is_object() && arguments.contains("value") ? &arguments["value"] : nullptr;
      gboolean dark = system_prefers_dark;
      if (value != nullptr && value->is_string() && *value == "dark") {
        dark = TRUE;
      } else if (value != nullptr && value->is_string() && *value == "light") {
        dark = FALSE;
      } else if (value != nullptr && !value->is_null()) {
        return Unexpected<std::string>{"unknown theme"};
      }
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
      return done;
    }
    if (command == "plugin:window|close") {
      // Settled first: the page goes away with the window.
      request_close(window.label);
      return done;
    }
    if (command == "plugin:window|start_dragging") {
      start_dragging(window);
      return done;
    }
    if (command == "plugin:window|internal_toggle_maximize") return done;  // the window does not maximize
    if (command == "plugin:opener|open_url") {
      const nlohmann::json* url = arguments.is_object() && arguments.contains("url") ? &arguments["url"] : nullptr;
      if (url == nullptr || !url->is_string() || !is_openable_url(url->get<std::string>())) {
        return Unexpected<std::string>{"only https URLs are opened"};
      }
      GError* error = nullptr;
      GAppLaunchContext* launching = launch_context();
      const gboolean opened = g_app_info_launch_default_for_uri(url->get<std::string>().c_str(), launching, &error);
      g_object_unref(launching);
      if (!opened) {
        std::string text = error != nullptr ? error->message : "the URL could not be opened";
        if (error != nullptr) g_error_free(error);
        return Unexpected<std::string>{text};
      }
      return done;
    }
    return Unexpected<std::string>{"unknown command " + command};
  }

  void start_dragging(Window& window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window.window, 1, x, y, GDK_CURRENT_TIME);
  }

  // A close asked for by the page goes the way of the window manager's.
  void request_close(const std::string& label) {
    post_to_main([this, label] {
      Window* window = find(label);
      if (window == nullptr) return;
      if (handlers.window_event && handlers.window_event(label, WindowEvent::CloseRequested)) return;
      gtk_widget_destroy(GTK_WIDGET(window->window));
    });
  }

  void post_to_main(std::function<void()> fn) { self->post(std::move(fn)); }

  // ---- window events

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    Impl* impl = window->impl;
    if (impl->exiting || !impl->handlers.window_event) return FALSE;
    std::string label = window->label;
    return impl->handlers.window_event(label, WindowEvent::CloseRequested) ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    Impl* impl = window->impl;
    std::string label = window->label;
    g_signal_handlers_disconnect_by_data(window->window, window);
    g_signal_handlers_disconnect_by_data(window->view, window);
    g_signal_handlers_disconnect_by_data(window->content, window);
    impl->windows.erase(label);  // `window` is gone from here on
    if (impl->handlers.window_event) impl->handlers.window_event(label, WindowEvent::Destroyed);
    if (impl->windows.empty() && !impl->exiting) {
      impl->post_to_main([impl] {
        if (impl->windows.empty() && !impl->exiting) impl->begin_exit(0);
      });
    }
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event->x != window->x || event->y != window->y) {
      bool first = window->x == INT_MIN;
      window->x = event->x;
      window->y = event->y;
      if (!first && window->impl->handlers.window_event) {
        std::string label = window->label;
        window->impl->handlers.window_event(label, WindowEvent::Moved);
      }
    }
    return FALSE;
  }

  static void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (!window->impl->handlers.window_event) return;
    std::string label = window->label;
    window->impl->handlers.window_event(label, WindowEvent::ScaleFactorChanged);
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<Window*>(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  // Ctrl+Q, the shortcut of the shell's predefined Quit, asks for the same
  // exit as the tray's Quit. Where the desktop shows no tray icon it is the
  // only way out from the window, as closing it only minimises it. Being an
  // accelerator of the window, the key is taken before the page sees it.
  static gboolean on_quit_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    static_cast<Impl*>(data)->self->request_exit(0);
    return TRUE;
  }

  void add_quit_accelerator(GtkWindow* window) {
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
                            g_cclosure_new(G_CALLBACK(on_quit_accelerator), this, nullptr));
    gtk_window_add_accel_group(window, accelerators);  // the window holds it
    g_object_unref(accelerators);
  }

  // ---- building a window

  WebKitWebView* build_view(Window& window) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    install_bridge(window, content);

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

#ifdef VESK_WEBDRIVER
    constexpr gboolean kAutomated = TRUE;
#else
    constexpr gboolean kAutomated = FALSE;
#endif
    GObject* object =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
                              settings, "is-controlled-by-automation", kAutomated, nullptr));
    auto* view = WEBKIT_WEB_VIEW(object);
    g_object_unref(settings);
    window.content = content;
    g_signal_connect(content, "script-message-with-reply-received::vesk", G_CALLBACK(on_script_message), &window);
    g_object_unref(content);  // the view holds it
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
    return view;
  }

  // The bridge for the next document of the top frame, with a token of its own.
  static void install_bridge(Window& window, WebKitUserContentManager* content) {
    window.token = new_token();
    std::string source(bridge_script());
    if (auto at = source.find(kTokenPlaceholder); at != std::string::npos) {
      source.replace(at, std::string_view(kTokenPlaceholder).size(), window.token);
    }
    const gchar* allow_list[] = {"vesk://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_remove_all_scripts(content);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // A new document starts in the top frame: it gets a new token, so that
  // nothing learnt in the previous one speaks for it.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) install_bridge(*window, window->content);
  }

  // The page's web process ended: the page is loaded again in a new one;
  // when it ends again soon, the window shows its error document instead of
  // restarting it over and over.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const gint64 now = g_get_monotonic_time();
    const bool again = window->last_crash_us != 0 && now - window->last_crash_us < kCrashLoopUs;
    window->last_crash_us = now;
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
      webkit_web_view_load_alternate_html(view, kErrorDocument, "vesk://app/error", nullptr);
      return;
    }
    logger()->error("[window] The web process of window {} {}; loading the page again", window->label,
                    termination_reason(reason));
    webkit_web_view_load_uri(view, kStartUri);
  }

  ShellResult build_window(std::string_view label) {
    if (app == nullptr) return std::string("the shell is not running");
    if (label != config.label) return "no window configuration for " + std::string(label);
    if (find(label) != nullptr) return "window " + std::string(label) + " exists";

    auto owned = std::make_unique<Window>();
    Window& window = *owned;
    window.impl = this;
    window.label = std::string(label);
    window.serial = next_serial++;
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

    window.view = build_view(window);
    gtk_widget_set_size_request(GTK_WIDGET(window.view), config.width, config.height);
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
    gtk_widget_show(GTK_WIDGET(window.view));

    g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), &window);
    g_signal_connect(window.window, "destroy", G_CALLBACK(on_destroy), &window);
    g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure), &window);
    g_signal_connect(window.window, "notify::scale-factor", G_CALLBACK(on_scale_factor), &window);
    g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_window_state), &window);
    add_quit_accelerator(window.window);

    windows.emplace(window.label, std::move(owned));
    webkit_web_view_load_uri(window.view, kStartUri);
    if (config.visible) gtk_widget_show(GTK_WIDGET(window.window));
    return {};
  }

  // ---- the application

#ifdef VESK_WEBDRIVER
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    Window* window = impl->find(impl->config.label);
    return window != nullptr ? window->view : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
  }
#endif

  static void on_startup(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    g_application_hold(G_APPLICATION(impl->app));  // exits come through begin_exit only
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &impl->system_prefers_dark, nullptr);

    // WebKit measures the web process's footprint by reading /proc/self/smaps,
    // every 30 s unless told otherwise: about 20 ms a time for this page, 0.07%
    // of a core at rest, so it is measured every 5 minutes. Its default limit
    // is the machine's memory, under which it never releases its caches and
    // free heap pages by itself: each opening of the node sheet then left
    // more in the web process. The page needs about 40 MB: with a 60 MB limit,
    // each measurement above half of it (the strict threshold) releases what
    // WebKit can (caches, a full collection, free heap pages). With 80 MB the
    // process sat at about that threshold and the release seldom fired. The
    // kill threshold stays 0: never killed.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMb);
    impl->context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    pace_webkit_allocator();
    if (!impl->web_extension_dir.empty()) {
      webkit_web_context_set_web_extensions_directory(impl->context, impl->web_extension_dir.c_str());
    }
    webkit_web_context_register_uri_scheme(impl->context, kScheme, on_scheme_request, impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
#ifdef VESK_WEBDRIVER
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started), impl);
#endif

    impl->signal_sources[0] = g_unix_signal_add(SIGINT, on_unix_signal, impl);
    impl->signal_sources[1] = g_unix_signal_add(SIGTERM, on_unix_signal, impl);
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->activated) {
      if (impl->handlers.second_instance) impl->handlers.second_instance();
      return;
    }
    impl->activated = true;
    if (auto built = impl->build_window(impl->config.label); !built) {
      logger()->error("the window could not be built: {}", built.error());
    }
    if (impl->handlers.setup) impl->handlers.setup();
    if (impl->handlers.run_event) impl->handlers.run_event(RunEvent::Ready);
  }

  static void on_shutdown(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->exiting = true;
    for (guint& source : impl->signal_sources) {
      if (source != 0) g_source_remove(source);
      source = 0;
    }
    while (!impl->windows.empty()) gtk_widget_destroy(GTK_WIDGET(impl->windows.begin()->second->window));
    for (auto& [id, tray] : impl->trays) release_tray(tray);
    impl->trays.clear();
  }

  // ---- tray

  static void on_menu_item(const char* id, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string copy(id);
    if (impl->handlers.menu_event) impl->handlers.menu_event(copy);
  }

  void replace_menu(Tray& tray, const Menu& menu) {
    GtkWidget* built = build_menu(menu, on_menu_item, this);
    app_indicator_set_menu(tray.indicator, GTK_MENU(built));
    if (tray.menu != nullptr) {
      gtk_widget_destroy(tray.menu);
      g_object_unref(tray.menu);
    }
    tray.menu = built;
  }

  static void on_tray_connection(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<Tray*>(data)->registered = connected != FALSE;
    logger()->debug("the tray icon is {} a StatusNotifier watcher", connected ? "registered with" : "not taken by");
  }

  // Why no StatusNotifier host draws the watcher's items: no watcher, or a
  // watcher without a host. Asked at the time, as panels come and go.
  std::optional<std::string> watcher_without_host() {
    GDBusConnection* bus = app != nullptr ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
    if (bus == nullptr) return std::string("no session bus");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    if (reply == nullptr) {
      const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
      std::string text = absent ? std::string("no StatusNotifier watcher on the session bus")
                                : std::string("the StatusNotifier watcher did not answer: ") + error->message;
      g_error_free(error);
      return text;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    if (!host) return std::string("the StatusNotifier watcher has no host");
    return std::nullopt;
  }

  static void release_tray(Tray& tray) {
    g_signal_handlers_disconnect_by_data(tray.indicator, &tray);
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(tray.indicator);
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
  }

  static void set_icon(Tray& tray, std::string_view image_path, const std::string& description) {
    // The indicator takes an icon name and a directory to look it up in.
    gchar* dir = g_path_get_dirname(std::string(image_path).c_str());
    gchar* base = g_path_get_basename(std::string(image_path).c_str());
    std::string name(base);
    if (name.size() > 4 && name.ends_with(".png")) name.resize(name.size() - 4);
    app_indicator_set_icon_theme_path(tray.indicator, dir);
    app_indicator_set_icon_full(tray.indicator, name.c_str(), description.c_str());
    g_free(dir);
    g_free(base);
  }
};

// ---- GtkShell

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

GtkShell::GtkShell(std::string application_id, WindowConfig window, PageServer serve_page,
                   std::filesystem::path web_extension_dir)
    : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->web_extension_dir = std::move(web_extension_dir);
  impl_->application_id = std::move(application_id);
  impl_->config = std::move(window);
  impl_->serve_page = std::move(serve_page);
  impl_->main_thread.store(std::this_thread::get_id());
}

GtkShell::~GtkShell() {
  impl_->alive->store(false);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  if (impl_->app != nullptr) g_object_unref(impl_->app);
}

int GtkShell::run(Handlers handlers) {
  impl_->main_thread.store(std::this_thread::get_id());
  impl_->handlers = std::move(handlers);
  impl_->app = gtk_application_new(impl_->application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(impl_->app, "startup", G_CALLBACK(Impl::on_startup), impl_.get());
  g_signal_connect(impl_->app, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  g_signal_connect(impl_->app, "shutdown", G_CALLBACK(Impl::on_shutdown), impl_.get());
  // A launch that finds a running instance activates it and returns here.
  int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  {
    std::lock_guard lock(impl_->main_waits->mutex);
    impl_->main_waits->loop_ended = true;
  }
  impl_->main_waits->cv.notify_all();
  if (!impl_->activated) return status;
  return impl_->exit_status;
}

bool GtkShell::on_main_thread() const { return impl_->on_main_thread(); }

void GtkShell::post(std::function<void()> fn) {
  // Always queued, also from the main thread, so `fn` never runs inside its caller.
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& error) {
          logger()->error("work on the main thread failed: {}", error.what());
        } catch (...) {
          logger()->error("work on the main thread failed");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GtkShell::run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  struct Wait {
    bool running = false;
    bool done = false;
    bool abandoned = false;  // the caller has returned; `fn` must not run
    std::exception_ptr failure;
  };
  auto waits = impl_->main_waits;
  auto wait = std::make_shared<Wait>();
  post([waits, wait, fn = std::move(fn)] {
    {
      std::lock_guard lock(waits->mutex);
      if (wait->abandoned) return;
      wait->running = true;
    }
    try {
      fn();
    } catch (...) {
      wait->failure = std::current_exception();
    }
    std::lock_guard lock(waits->mutex);
    wait->done = true;
    waits->cv.notify_all();
  });
  std::unique_lock lock(waits->mutex);
  // Work that reaches the main thread after its run loop has ended is not
  // done, so that it cannot hold up the exit.
  waits->cv.wait(lock, [&] { return wait->done || (waits->loop_ended && !wait->running); });
  if (!wait->done) {
    wait->abandoned = true;
    return;
  }
  if (wait->failure) std::rethrow_exception(wait->failure);
}

ShellResult GtkShell::emit(std::string_view event, std::string_view payload_json) {
  if (!nlohmann::json::accept(payload_json)) return std::string("the payload is not JSON");
  auto deliver = [this, alive = impl_->alive, name = std::string(event), text = std::string(payload_json)] {
    if (!alive->load()) return;
    for (auto& [label, window] : impl_->windows) {
      GVariantBuilder arguments;
      g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&arguments, "{sv}", "name", utf8_variant(name));
      g_variant_builder_add(&arguments, "{sv}", "text", utf8_variant(text));
      call_page(window->view, "const shell = window.__VESK_SHELL__; if (shell) shell.__event(name, text);",
                g_variant_builder_end(&arguments));
    }
  };
  if (on_main_thread()) {
    deliver();
  } else {
    post(std::move(deliver));
  }
  return {};
}

bool GtkShell::has_window(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->find(label) != nullptr;
}

Expected<bool, std::string> GtkShell::is_minimized(std::string_view label) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  return window->minimized;
}

ShellResult GtkShell::unminimize(std::string_view label) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  gtk_window_deiconify(window->window);
  return {};
}

ShellResult GtkShell::show(std::string_view label) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  gtk_widget_show(GTK_WIDGET(window->window));
  return {};
}

ShellResult GtkShell::hide(std::string_view label) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  gtk_widget_hide(GTK_WIDGET(window->window));
  return {};
}

ShellResult GtkShell::minimize(std::string_view label) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  gtk_window_iconify(window->window);
  return {};
}

ShellResult GtkShell::focus(std::string_view label) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  gtk_window_present(window->window);
  return {};
}

ShellResult GtkShell::create_window(std::string_view label) {
  VESK_ASSERT_MAIN();
  return impl_->build_window(label);
}

namespace {

GdkMonitor* monitor_of(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace

Expected<Monitor, std::string> GtkShell::current_monitor(std::string_view label) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  GdkMonitor* monitor = monitor_of(window->window);
  if (monitor == nullptr) return std::string("the window is on no screen");
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const double scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{geometry.width * scale, geometry.height * scale, scale};
}

Expected<PhysicalSize, std::string> GtkShell::inner_size(std::string_view label) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window->window, &width, &height);
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
  return PhysicalSize{width * scale, height * scale};
}

ShellResult GtkShell::set_logical_size(std::string_view label, double width, double height) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  if (!(width >= 1 && height >= 1 && width <= 1e5 && height <= 1e5)) return std::string("size out of range");
  const int w = static_cast<int>(width + 0.5);
  const int h = static_cast<int>(height + 0.5);
  gtk_widget_set_size_request(GTK_WIDGET(window->view), w, h);
  gtk_window_resize(window->window, w, h);
  return {};
}

ShellResult GtkShell::center(std::string_view label) {
  VESK_ASSERT_MAIN();
  Window* window = impl_->find(label);
  if (window == nullptr) return no_window(label);
  GdkMonitor* monitor = monitor_of(window->window);
  if (monitor == nullptr) return std::string("the window is on no screen");
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window->window, &width, &height);
  gtk_window_move(window->window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

ShellResult GtkShell::set_dock_visible(bool) { return {}; }  // no Dock on Linux

bool GtkShell::has_tray(std::string_view id) {
  VESK_ASSERT_MAIN();
  return impl_->trays.find(id) != impl_->trays.end();
}

ShellResult GtkShell::create_tray(std::string_view id, const TrayIconSpec& spec) {
  VESK_ASSERT_MAIN();
  if (impl_->app == nullptr) return std::string("the shell is not running");
  if (has_tray(id)) return "tray icon " + std::string(id) + " exists";
  std::string key(id);
  Tray tray;
  tray.indicator = app_indicator_new(key.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  Impl::set_icon(tray, spec.image_path, spec.tooltip);
  app_indicator_set_title(tray.indicator, spec.tooltip.c_str());
  impl_->replace_menu(tray, spec.menu);
  auto stored = impl_->trays.emplace(std::move(key), tray).first;
  // The item registers with the watcher from the run loop, after this.
  g_signal_connect(stored->second.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(Impl::on_tray_connection), &stored->second);
  app_indicator_set_status(stored->second.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

ShellResult GtkShell::set_tray_icon(std::string_view id, std::string_view image_path) {
  VESK_ASSERT_MAIN();
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return no_tray(id);
  const gchar* title = app_indicator_get_title(it->second.indicator);
  Impl::set_icon(it->second, image_path, title != nullptr ? title : "");
  return {};
}

ShellResult GtkShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  VESK_ASSERT_MAIN();
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return no_tray(id);
  app_indicator_set_title(it->second.indicator, std::string(tooltip).c_str());
  return {};
}

ShellResult GtkShell::set_tray_menu(std::string_view id, const Menu& menu) {
  VESK_ASSERT_MAIN();
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return no_tray(id);
  impl_->replace_menu(it->second, menu);
  return {};
}

ShellResult GtkShell::set_tray_title(std::string_view id, std::string_view title) {
  VESK_ASSERT_MAIN();
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return no_tray(id);
  std::string text(title);
  app_indicator_set_label(it->second.indicator, text.c_str(), text.c_str());
  return {};
}

bool GtkShell::remove_tray(std::string_view id) {
  VESK_ASSERT_MAIN();
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return false;
  Impl::release_tray(it->second);
  impl_->trays.erase(it);
  return true;
}

ShellResult GtkShell::set_tray_visible(std::string_view id, bool visible) {
  VESK_ASSERT_MAIN();
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return no_tray(id);
  app_indicator_set_status(it->second.indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return {};
}

std::optional<std::string> GtkShell::tray_unseen(std::string_view id) {
  VESK_ASSERT_MAIN();
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return no_tray(id);
  if (auto missing = impl_->watcher_without_host()) return missing;
  if (!it->second.registered) return std::string("the tray icon is not registered with the StatusNotifier watcher");
  return std::nullopt;
}

void GtkShell::wait_serving_main(const std::function<bool()>& done) {
  if (!impl_->on_main_thread()) {
    Shell::wait_serving_main(done);
    return;
  }
  // Turn the main loop while waiting, so work that tasks post to the main
  // thread still runs; sleep briefly when nothing was due.
  while (!done()) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

void GtkShell::request_exit(int status) {
  // Never held back; queued so it does not run inside its caller.
  post([impl = impl_.get(), alive = impl_->alive, status] {
    if (alive->load()) impl->begin_exit(status);
  });
}

}  // namespace vesk::shell::gtk
