/*
 * Drives one AppIndicator through its tray icon's life and asks the session bus whether a host
 * draws such icons at all. The constructor fills in icon, title and menu before it makes the
 * indicator active, and later setters change one part each. The indicator reports its registration
 * through a signal into registered_, so the object must stay at one address until its destructor
 * disconnects that signal. The bus probe stands apart and reads no indicator's state.
 */
#include "shell/gtk/tray_indicator.hpp"

#include "shell/gtk/shell_log.hpp"

namespace vesk::shell::gtk {

TrayIndicator::TrayIndicator(std::string_view id, const TrayIconSpec& spec, MenuActivated activated,
                             gpointer activated_data)
    : activated_(activated), activated_data_(activated_data) {
  indicator_ = app_indicator_new(std::string(id).c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  set_icon_described(spec.image_path, spec.tooltip);
  app_indicator_set_title(indicator_, spec.tooltip.c_str());
  set_menu(spec.menu);
  // Connected before the run loop can register the item, so the first change of connection already
  // reaches registered_.
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection), this);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

TrayIndicator::~TrayIndicator() {
  // Disconnected first, so that nothing the teardown sets off calls on_connection with an object
  // half gone.
  g_signal_handlers_disconnect_by_data(indicator_, this);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void TrayIndicator::on_connection(AppIndicator*, gboolean connected, gpointer data) {
  static_cast<TrayIndicator*>(data)->registered_ = connected != FALSE;
  logger()->debug("the tray icon is {} a StatusNotifier watcher", connected ? "registered with" : "not taken by");
}

void TrayIndicator::set_icon_described(std::string_view image_path, const std::string& description) {
  // The indicator takes an icon name and a directory to look it up in.
  gchar* dir = g_path_get_dirname(std::string(image_path).c_str());
  gchar* base = g_path_get_basename(std::string(image_path).c_str());
  std::string name(base);
  // The suffix goes because icon names carry none: "/tmp/a/tray.png" gives directory "/tmp/a" and
  // name "tray". A file called just ".png" keeps its name, as nothing would be left of it.
  if (name.size() > 4 && name.ends_with(".png")) name.resize(name.size() - 4);
  app_indicator_set_icon_theme_path(indicator_, dir);
  app_indicator_set_icon_full(indicator_, name.c_str(), description.c_str());
  g_free(dir);
  g_free(base);
}

// The title doubles as the stored tooltip, so a new image is described by whatever set_tooltip set
// last.
void TrayIndicator::set_icon(std::string_view image_path) {
  const gchar* title = app_indicator_get_title(indicator_);
  set_icon_described(image_path, title != nullptr ? title : "");
}

void TrayIndicator::set_tooltip(std::string_view tooltip) {
  app_indicator_set_title(indicator_, std::string(tooltip).c_str());
}

void TrayIndicator::set_menu(const Menu& menu) {
  GtkWidget* built = build_menu(menu, activated_, activated_data_);
  // The indicator takes the new menu before the old one is destroyed, so it never points at a dead
  // widget. menu_ is null only on the constructor's call.
  app_indicator_set_menu(indicator_, GTK_MENU(built));
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = built;
}

void TrayIndicator::set_title(std::string_view title) {
  std::string text(title);
  // The second text is the guide by which a panel may reserve width; passing the label itself asks
  // for just its own width.
  app_indicator_set_label(indicator_, text.c_str(), text.c_str());
}

void TrayIndicator::set_visible(bool visible) {
  app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

std::optional<std::string> watcher_without_host(GDBusConnection* bus) {
  if (bus == nullptr) return std::string("no session bus");
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (reply == nullptr) {
    // Both errors mean that nobody owns the watcher's name; others, such as a timeout, come from a
    // watcher that may exist and are passed on with their text.
    const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    std::string text = absent ? std::string("no StatusNotifier watcher on the session bus")
                              : std::string("the StatusNotifier watcher did not answer: ") + error->message;
    g_error_free(error);
    return text;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type inside the variant is the watcher's choice, so it is checked before the boolean is
  // read; another type counts as no host.
  const bool host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!host) return std::string("the StatusNotifier watcher has no host");
  return std::nullopt;
}

}  // namespace vesk::shell::gtk
