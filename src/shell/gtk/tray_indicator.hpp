// The tray icons on Ayatana AppIndicator: each an indicator and its menu,
// owned by one TrayIndicator; the registry of them by id; and the probe of
// whether any StatusNotifier host draws them.
#pragma once

#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/gtk/menu.hpp"
#include "shell/shell.hpp"

namespace vesk::shell::gtk {

class TrayIndicator {
 public:
  // Shows the icon `id` as `spec` has it; its menu items call `activated`.
  // The item registers with the StatusNotifier watcher from the run loop.
  TrayIndicator(std::string_view id, const TrayIconSpec& spec, MenuActivated activated, gpointer activated_data);
  // Takes the icon off the panel and releases it with its menu.
  ~TrayIndicator();
  TrayIndicator(const TrayIndicator&) = delete;
  TrayIndicator& operator=(const TrayIndicator&) = delete;

  // The image keeps the tooltip as its description.
  void set_icon(std::string_view image_path);
  void set_tooltip(std::string_view tooltip);
  void set_menu(const Menu& menu);
  // The text beside the icon.
  void set_title(std::string_view title);
  void set_visible(bool visible);
  // Whether a StatusNotifier watcher took the item.
  bool registered() const { return registered_; }

 private:
  static void on_connection(AppIndicator*, gboolean connected, gpointer data);
  void set_icon_described(std::string_view image_path, const std::string& description);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;  // owned reference
  bool registered_ = false;
  MenuActivated activated_;
  gpointer activated_data_;
};

// Why no StatusNotifier host on the session bus `bus` (none when null) draws
// the watcher's items: no watcher, or a watcher without a host; none when
// one does. Asked at the time, as panels come and go.
std::optional<std::string> watcher_without_host(GDBusConnection* bus);

inline std::string no_tray(std::string_view id) { return "no tray icon " + std::string(id); }

// The tray icons by id.
class TrayIndicators {
 public:
  bool has(std::string_view id) const { return by_id_.find(id) != by_id_.end(); }

  // What `act` makes of the tray icon `id`, or the answer that there is none.
  template <class Act>
  auto with(std::string_view id, Act&& act) -> std::invoke_result_t<Act, TrayIndicator&> {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return no_tray(id);
    return std::forward<Act>(act)(*it->second);
  }

  void add(std::string_view id, std::unique_ptr<TrayIndicator> tray) {
    by_id_.emplace(std::string(id), std::move(tray));
  }
  // Releases the icon `id`; true when it was there.
  bool remove(std::string_view id) {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    by_id_.erase(it);
    return true;
  }
  void clear() { by_id_.clear(); }

 private:
  std::map<std::string, std::unique_ptr<TrayIndicator>, std::less<>> by_id_;
};

}  // namespace vesk::shell::gtk
