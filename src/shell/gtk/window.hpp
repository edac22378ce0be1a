// The application's windows: each a GtkApplicationWindow holding the web view
// that shows the page, built from the built-in configuration, with the
// window's signals, Ctrl+Q, the restart of a crashed page and its error
// document, and the window's geometry; and the registry of windows by label.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/bridge_protocol.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/page_bridge.hpp"

namespace vesk::shell::gtk {

struct Window;

// What a window needs of the shell that holds it.
class WindowOwner {
 public:
  virtual const MainThread& main_thread() const = 0;
  virtual const ShellAlive& alive() const = 0;
  virtual bool exiting() const = 0;
  // The application's handler of window events; false when it has none. For
  // CloseRequested, true holds the close back.
  virtual bool window_event(std::string_view label, WindowEvent event) = 0;
  // The window `label` was destroyed, and is to be forgotten.
  virtual void window_destroyed(const std::string& label) = 0;
  virtual Window* find_window(std::string_view label) = 0;
  // A call of the page in `window`, answered through `reply`.
  virtual void page_call(Window& window, bridge_protocol::PageCall call, Reply reply) = 0;
  virtual void request_exit(int status) = 0;

 protected:
  ~WindowOwner() = default;
};

struct Window {
  Window(WindowOwner& owner, std::string label, std::uint64_t serial);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowOwner* owner;
  std::string label;
  std::uint64_t serial;  // tells a rebuilt window of the same label from its predecessor
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  PageBridge bridge;
  bool minimized = false;
  int x = INT_MIN;
  int y = INT_MIN;
  gint64 last_crash_us = 0;    // when the web process last ended, monotonic
  bool showing_error = false;  // the error document replaced the page

  // Starts loading the page, and shows the window when `visible`.
  void start(bool visible);

  void show();
  void hide();
  void minimize();
  void unminimize();
  void focus();
  Expected<Monitor, std::string> current_monitor();
  Expected<PhysicalSize, std::string> inner_size();
  ShellResult set_logical_size(double width, double height);
  ShellResult center();
  // Moves the window with the pointer, as a press on its title bar would.
  void start_dragging();
  // A close asked for by the page goes the way of the window manager's: the
  // application may hold it back.
  void request_close();
};

// The window `label` from `config`, its view in `context`, not yet loading
// (see Window::start).
std::unique_ptr<Window> build_window(WindowOwner& owner, GtkApplication* app, WebKitWebContext* context,
                                     const WindowConfig& config, std::string_view label, std::uint64_t serial);

inline std::string no_window(std::string_view label) { return "no window " + std::string(label); }

// The windows by label.
class Windows {
 public:
  Window* find(std::string_view label) const {
    auto it = by_label_.find(label);
    return it == by_label_.end() ? nullptr : it->second.get();
  }

  // What `act` makes of the window `label`, or the answer that there is none.
  template <class Act>
  auto with(std::string_view label, Act&& act) -> std::invoke_result_t<Act, Window&> {
    Window* window = find(label);
    if (window == nullptr) return no_window(label);
    return std::forward<Act>(act)(*window);
  }

  void add(std::unique_ptr<Window> window) {
    std::string label = window->label;
    by_label_.emplace(std::move(label), std::move(window));
  }
  void erase(std::string_view label) {
    if (auto it = by_label_.find(label); it != by_label_.end()) by_label_.erase(it);
  }
  bool empty() const { return by_label_.empty(); }
  Window& first() const { return *by_label_.begin()->second; }
  void for_each(const std::function<void(Window&)>& fn) const {
    for (const auto& [label, window] : by_label_) fn(*window);
  }

 private:
  std::map<std::string, std::unique_ptr<Window>, std::less<>> by_label_;
};

}  // namespace vesk::shell::gtk
