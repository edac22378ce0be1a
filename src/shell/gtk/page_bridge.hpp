// The page bridge of one web view: the "vesk" script message handler, the
// bridge script (bridge.js) injected into each document of the top frame of
// vesk://app with a token of its own, the answers to the page's messages and
// the events delivered to it. The messages read and the answers are framed
// by bridge_protocol.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/main_thread.hpp"

namespace vesk::shell::gtk {

// False once the shell is gone; what may outlive it checks it first.
using ShellAlive = std::shared_ptr<std::atomic<bool>>;

// Settles one call of the page: the result as JSON text, or the refusal text.
using Reply = std::function<void(Expected<std::string, std::string>)>;

// WebKit's answer to one message of the page, given or released on the main
// thread only. A handle that ends on another thread without an answer hands
// its release to the main thread; WebKit then answers `undefined`.
//
// Every answer travels as the reply's error message (bridge_protocol's
// frame). A reply with a value would be a JavaScript value in this process,
// and WebKit keeps about 300 bytes of each one given: 16-22 KiB a minute at
// the page's one call a second, for as long as the window is shown. Given as
// the error message, the same text left the process flat. Measured on
// WebKitGTK 2.50.6 (docs/PERFORMANCE.md).
class Answer {
 public:
  Answer(const MainThread& main, ShellAlive alive, WebKitScriptMessageReply* pending);
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer();

  // The value as JSON text, or the refusal's message. On the main thread.
  void give(bool ok, std::string_view text);

 private:
  const MainThread* main_;
  ShellAlive alive_;
  WebKitScriptMessageReply* reply_;
};

// A reply that may come from any thread, at most once; it answers on the main
// thread if the shell is alive and `still_there()`, asked there, holds.
Reply make_reply(std::shared_ptr<Answer> answer, ShellAlive alive, std::function<bool()> still_there);

class PageBridge {
 public:
  // Called on the main thread with each call that carries the token of the
  // view's current document while the view shows vesk://app.
  using OnCall = std::function<void(bridge_protocol::PageCall call, std::shared_ptr<Answer> answer)>;

  PageBridge(const MainThread& main, ShellAlive alive, OnCall on_call);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // A new user content manager (a reference the caller owns) with the
  // message handler and the bridge for the first document.
  WebKitUserContentManager* new_content_manager();
  // Listens to the messages of `view`, made with that content manager, and
  // gives each new document of its top frame a new token.
  void attach(WebKitWebView* view);
  // Stops listening; before the view goes away.
  void detach();

  // Hands the event to the page's listeners, the payload as JSON text.
  void deliver_event(std::string_view name, std::string_view payload_json);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  void install_script();

  const MainThread* main_;
  ShellAlive alive_;
  OnCall on_call_;
  WebKitUserContentManager* content_ = nullptr;  // held by the view
  WebKitWebView* view_ = nullptr;
  std::string token_;  // the bridge token of the current document
};

}  // namespace vesk::shell::gtk
