// The Linux desktop shell: a GtkApplication (one instance per session bus),
// windows holding a WebKitWebView that shows the page from vesk://app, the
// command bridge between the page and the application, and the tray icon
// through Ayatana AppIndicator. Nothing of GTK shows through this header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.hpp"
#include "shell/host.hpp"

namespace vesk::shell::gtk {

// The built-in configuration of the application's window.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Vesk";
  int width = 400;  // inner size, logical pixels
  int height = 770;
  int min_width = 360;
  int min_height = 560;
  bool resizable = false;
  bool visible = false;  // shown at creation
  bool centered = true;
  bool decorations = false;  // the page draws its own title bar
  // The window's icon for the taskbar and the window switcher: RGBA, 4 bytes
  // a pixel, rows from the top. None when empty.
  int icon_width = 0, icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;
};

// Answers a request for a path of vesk://app ("/" asks for "/index.html"),
// followed by the request's query ("?...") when it has one. An answer with
// neither bytes nor a MIME type is a miss.
using PageServer = std::function<assets::Served(std::string_view path)>;

// The page from an asset table under the given content security policy.
inline PageServer serve_assets(const assets::AssetTable& table, std::string policy) {
  return [&table, policy = std::move(policy)](std::string_view path) {
    return assets::serve(table, path.substr(0, path.find('?')), policy);
  };
}

// Called first, before the program starts a thread of its own. Where GTK will not
// give text fields the XIM input method, it has WebKit hand the page's frames
// to the window as shared-memory images rather than through its DMA-BUF
// renderer, whose GL display (Mesa's EGL and its software rasteriser's
// threads) the page, drawn on the CPU, never uses: the window then appears
// 40-60 ms sooner. Programs the application starts do not inherit the
// switch. A switch the user set stays as it is.
void prepare_process();

class GtkShell final : public DesktopShell {
 public:
  // `web_extension_dir`: the directory of the web extension WebKit loads
  // into the window's web processes; none when empty.
  GtkShell(std::string application_id, WindowConfig window, PageServer serve_page,
           std::filesystem::path web_extension_dir = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  int run(Handlers handlers) override;

  bool on_main_thread() const override;
  void post(std::function<void()> fn) override;
  void run_on_main(std::function<void()> fn) override;

  ShellResult emit(std::string_view event, std::string_view payload_json) override;

  bool has_window(std::string_view label) override;
  Expected<bool, std::string> is_minimized(std::string_view label) override;
  ShellResult unminimize(std::string_view label) override;
  ShellResult show(std::string_view label) override;
  ShellResult hide(std::string_view label) override;
  ShellResult minimize(std::string_view label) override;
  ShellResult focus(std::string_view label) override;
  ShellResult create_window(std::string_view label) override;
  Expected<Monitor, std::string> current_monitor(std::string_view label) override;
  Expected<PhysicalSize, std::string> inner_size(std::string_view label) override;
  ShellResult set_logical_size(std::string_view label, double width, double height) override;
  ShellResult center(std::string_view label) override;
  ShellResult set_dock_visible(bool visible) override;

  bool has_tray(std::string_view id) override;
  ShellResult create_tray(std::string_view id, const TrayIconSpec& spec) override;
  ShellResult set_tray_icon(std::string_view id, std::string_view image_path) override;
  ShellResult set_tray_tooltip(std::string_view id, std::string_view tooltip) override;
  ShellResult set_tray_menu(std::string_view id, const Menu& menu) override;
  ShellResult set_tray_title(std::string_view id, std::string_view title) override;
  bool remove_tray(std::string_view id) override;
  ShellResult set_tray_visible(std::string_view id, bool visible) override;
  std::optional<std::string> tray_unseen(std::string_view id) override;

  void wait_serving_main(const std::function<bool()>& done) override;
  void request_exit(int status) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::shell::gtk
