/*
 * Wires the fakes into one App. The App gets a copy of the test environment with the manual clock
 * put in, while the tray fake counts calls and can refuse a refresh.
 */
#include "test_app.hpp"

#include <stdexcept>

namespace vesk::testing {

Result<void> FakeTray::refresh(App&) {
  ++refreshes;
  if (fail_refresh) return app_error("TRAY_NOT_INITIALIZED", "Tray icon is not initialized");
  return {};
}

Result<void> FakeTray::initialize(App&) {
  ++initializations;
  return {};
}

void FakeTray::handle_menu_event(App&, std::string_view id) {
  std::lock_guard lock(mutex);
  menu_events.emplace_back(id);
}

TestApp::TestApp(std::optional<std::string> locale) {
  // Set before the App is created, so a locale read during creation already sees it.
  t.locale = std::move(locale);
  Environment env = t.env;
  env.clock = clock;
  auto created = App::create(std::move(env), shell, tray);
  if (!created) throw std::runtime_error(created.error());
  app = std::move(created).value();
}

}  // namespace vesk::testing
