/*
 * Carries calls from the page of one web view to the application, their answers back, and events
 * out to the page. A message passes the origin check, the type check and the token check in turn,
 * then goes to the call handler with an answer handle, which a reply made from it settles later on
 * the main thread. The token ties these steps together: it is written into the injected script and
 * kept here for comparison, and both are replaced together when a load starts. The content manager
 * has to be made first, the view built with it and then attached; events need an attached view.
 */
#include "shell/gtk/page_bridge.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/shell_log.hpp"
#include "util/hex.hpp"

namespace vesk::shell::gtk {
namespace {

// The signal detail in `attach` spells this name out again; if the two differ, messages arrive and
// no handler runs.
constexpr const char* kMessageHandler = "vesk";

// 128 random bits from the operating system, as hexadecimal text.
std::string new_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal: after 10 bytes the
  // next turn asks for the remaining 6 at offset 10, and EINTR simply asks again.
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR) {
      logger()->critical("no random bytes for the bridge token: {}", g_strerror(errno));
      std::abort();
    }
  }
  return util::hex_bytes(bytes, util::HexCase::Lower);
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
  // Finishing the call is what yields its error or its value. The value is of no use here, but the
  // reference to it is ours to drop.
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

// Takes a reference of its own, so the reply outlasts the signal handler that received it and can
// be answered later.
Answer::Answer(const MainThread& main, ShellAlive alive, WebKitScriptMessageReply* pending)
    : main_(&main), alive_(std::move(alive)), reply_(webkit_script_message_reply_ref(pending)) {}

Answer::~Answer() {
  if (reply_ == nullptr) return;
  if (!alive_->load()) return;  // the shell is gone, and nothing is left to answer
  if (main_->is_current()) {
    webkit_script_message_reply_unref(reply_);
  } else {
    // The lambda holds the bare reply pointer, not `this`, because this object is gone by the time
    // it runs.
    MainThread::post([reply = reply_] { webkit_script_message_reply_unref(reply); });
  }
}

void Answer::give(bool ok, std::string_view text) {
  if (reply_ == nullptr) return;
  const std::string framed = bridge_protocol::frame_answer(ok, valid_utf8(text));
  webkit_script_message_reply_return_error_message(reply_, framed.c_str());
  webkit_script_message_reply_unref(reply_);
  // Null marks the reply as settled: a second `give` does nothing, and the destructor does not
  // release the reference twice.
  reply_ = nullptr;
}

Reply make_reply(std::shared_ptr<Answer> answer, ShellAlive alive, std::function<bool()> still_there) {
  // A Reply can be copied, so its copies share one flag; the first call through any of them wins,
  // whichever thread it comes from.
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [alive = std::move(alive), once, still_there = std::move(still_there),
          answer = std::move(answer)](Expected<std::string, std::string> outcome) {
    if (once->exchange(true)) return;
    if (!alive->load()) return;
    MainThread::post([alive, still_there, answer, outcome = std::move(outcome)] {
      // Asked again because the shell may have ended while this work sat in the queue.
      // `still_there` is called only after the shell is known to be alive.
      if (!alive->load() || !still_there()) return;
      answer->give(outcome.ok(), outcome.ok() ? outcome.value() : outcome.error());
    });
  };
}

PageBridge::PageBridge(const MainThread& main, ShellAlive alive, OnCall on_call)
    : main_(&main), alive_(std::move(alive)), on_call_(std::move(on_call)) {}

WebKitUserContentManager* PageBridge::new_content_manager() {
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, nullptr);
  install_script();
  return content_;
}

void PageBridge::attach(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(content_, "script-message-with-reply-received::vesk", G_CALLBACK(on_script_message), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

// Both signals were connected with this object as their bare data pointer, so a signal arriving
// after its destruction would use freed memory. Matching on that pointer leaves other listeners
// connected.
void PageBridge::detach() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
}

// The bridge for the next document of the top frame, with a token of its own.
void PageBridge::install_script() {
  token_ = new_token();
  const std::string source = bridge_protocol::with_token(bridge_script(), token_);
  // Together with the top-frame setting, this keeps the script, and the token inside it, out of
  // documents from other origins and out of embedded frames.
  const gchar* allow_list[] = {"vesk://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  // Without this the scripts would pile up, and the next document would also run the earlier ones
  // with their outdated tokens.
  webkit_user_content_manager_remove_all_scripts(content_);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

// A new document starts in the top frame: it gets a new token, so that
// nothing learnt in the previous one speaks for it.
void PageBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Later stages of the same load must keep the token, since the document by then runs the script
  // that carries it.
  if (event == WEBKIT_LOAD_STARTED) static_cast<PageBridge*>(data)->install_script();
}

// Every message is handled here; one that is dropped is answered `undefined`
// by WebKit once this returns.
gboolean PageBridge::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
  auto* bridge = static_cast<PageBridge*>(data);
  // Nothing is read from a view that shows another origin.
  if (!names_app_origin(webkit_web_view_get_uri(bridge->view_))) {
    logger()->warn("dropped a message from another origin");
    return TRUE;
  }
  if (value == nullptr || !jsc_value_is_string(value)) return TRUE;
  auto answer = std::make_shared<Answer>(*bridge->main_, bridge->alive_, reply);
  gchar* text = jsc_value_to_string(value);
  auto call = bridge_protocol::read_page_message(text, bridge->token_);
  g_free(text);
  if (!call) {
    logger()->warn("{}", bridge_protocol::describe(call.error()));
    return TRUE;
  }
  // The handler now shares ownership of the answer and may keep it after this function returns, to
  // settle the call later.
  bridge->on_call_(std::move(call).value(), std::move(answer));
  return TRUE;
}

void PageBridge::deliver_event(std::string_view name, std::string_view payload_json) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  // Name and payload travel as arguments of the function, not as part of its source, so quotes or
  // line breaks in them need no escaping: a payload of {"a":1} reaches `__event` as that very
  // text.
  g_variant_builder_add(&arguments, "{sv}", "name", utf8_variant(name));
  g_variant_builder_add(&arguments, "{sv}", "text", utf8_variant(payload_json));
  call_page(view_, "const shell = window.__VESK_SHELL__; if (shell) shell.__event(name, text);",
            g_variant_builder_end(&arguments));
}

}  // namespace vesk::shell::gtk
