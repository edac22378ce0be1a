// The desktop shell as the application sees it: windows by label, work on
// the main thread, events to the page, the tray icon and its menu, the Dock
// icon and the exit request. The GTK backend and the tests' recording fake
// implement it; nothing of a toolkit shows through it.
//
// Every window, tray and menu operation must run on the main thread; callers
// elsewhere go through run_on_main or post.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "state/menu.hpp"

namespace vesk::shell {

// A failure of the shell, as its own text.
using ShellResult = Expected<void, std::string>;

// The abstract menu the shell installs (state/menu.hpp).
using state::Menu;
using state::MenuItem;

struct Monitor {
  double width = 0;   // physical pixels
  double height = 0;  // physical pixels
  double scale_factor = 1;
};

struct PhysicalSize {
  double width = 0;
  double height = 0;
};

struct TrayIconSpec {
  std::string image_path;  // a PNG shown as a template image
  std::string tooltip;
  Menu menu;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- threads
  virtual bool on_main_thread() const = 0;
  // Queues `fn` on the main thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` on the main thread and waits for it; inline when called there.
  // Once the run loop has ended, returns without running `fn`.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // ---- events: the payload is JSON text, handed to the page as data
  virtual ShellResult emit(std::string_view event, std::string_view payload_json) = 0;

  // ---- windows, by label
  virtual bool has_window(std::string_view label) = 0;
  virtual Expected<bool, std::string> is_minimized(std::string_view label) = 0;
  virtual ShellResult unminimize(std::string_view label) = 0;
  virtual ShellResult show(std::string_view label) = 0;
  virtual ShellResult hide(std::string_view label) = 0;
  // Minimises (iconifies) the window.
  virtual ShellResult minimize(std::string_view label) = 0;
  virtual ShellResult focus(std::string_view label) = 0;
  // Builds the window and its page from the built-in configuration entry.
  virtual ShellResult create_window(std::string_view label) = 0;
  virtual Expected<Monitor, std::string> current_monitor(std::string_view label) = 0;  // error: on no screen
  virtual Expected<PhysicalSize, std::string> inner_size(std::string_view label) = 0;
  virtual ShellResult set_logical_size(std::string_view label, double width, double height) = 0;
  virtual ShellResult center(std::string_view label) = 0;
  virtual ShellResult set_dock_visible(bool visible) = 0;

  // ---- tray
  virtual bool has_tray(std::string_view id) = 0;
  virtual ShellResult create_tray(std::string_view id, const TrayIconSpec& spec) = 0;
  virtual ShellResult set_tray_icon(std::string_view id, std::string_view image_path) = 0;
  virtual ShellResult set_tray_tooltip(std::string_view id, std::string_view tooltip) = 0;
  virtual ShellResult set_tray_menu(std::string_view id, const Menu& menu) = 0;
  virtual ShellResult set_tray_title(std::string_view id, std::string_view title) = 0;
  // Removes the icon from the registry; true when it was there.
  virtual bool remove_tray(std::string_view id) = 0;
  virtual ShellResult set_tray_visible(std::string_view id, bool visible) = 0;
  // Why the desktop shows the tray icon `id` nowhere (no such icon, no
  // StatusNotifier watcher took it, no host draws the watcher's items), or
  // none when it is shown.
  virtual std::optional<std::string> tray_unseen(std::string_view id) = 0;

  // Blocks the calling thread until `done()` is true. On the main thread the
  // shell keeps carrying out main-thread work meanwhile, so tasks that need
  // it can finish what `done` waits for; a task that makes `done` true posts
  // to the main thread (`post`), which has the wait ask again at once.
  virtual void wait_serving_main(const std::function<bool()>& done);

  // ---- the application
  virtual void request_exit(int status) = 0;
};

}  // namespace vesk::shell
