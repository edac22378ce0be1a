/*
 * Simulates a desktop shell in memory. A typical operation takes main_, logs itself through
 * record, returns a refusal if its name is in failing, and otherwise reads or changes the windows
 * or trays map. main_ is recursive, so work passed to run_on_main can call further operations on
 * the same thread. The logs have their own lock, taken after main_ where both are held, so they
 * can be read while another thread does main-thread work.
 */
#include "fake_shell.hpp"

namespace vesk::testing {

namespace {
constexpr const char* REFUSED = "refused by test";
}

FakeShell::FakeShell() : main_thread_(std::this_thread::get_id()) {}

std::vector<FakeShell::Event> FakeShell::events() const {
  std::lock_guard lock(records_mutex_);
  return events_;
}

std::vector<std::string> FakeShell::events_named(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& e : events()) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(records_mutex_);
  return calls_;
}

std::vector<int> FakeShell::exit_requests() const {
  std::lock_guard lock(records_mutex_);
  return exits_;
}

// Empties the logs alone: windows, trays and scripted failures stay, so a test can set up first
// and then check just what follows.
void FakeShell::clear_records() {
  std::lock_guard lock(records_mutex_);
  events_.clear();
  calls_.clear();
  exits_.clear();
}

// The call is logged before failing is consulted, so a refused operation still appears in calls().
// An empty argument adds no trailing space.
std::optional<std::string> FakeShell::record(std::string_view operation, std::string_view argument) {
  {
    std::lock_guard lock(records_mutex_);
    calls_.push_back(argument.empty() ? std::string(operation) : std::string(operation) + " " + std::string(argument));
  }
  if (failing.contains(operation)) return std::string(REFUSED);
  return std::nullopt;
}

// Compares with the thread that constructed the shell, so work run through run_on_main from
// another thread holds main_ but still gets false here.
bool FakeShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void FakeShell::post(std::function<void()> fn) {
  std::lock_guard lock(main_);
  fn();
}

void FakeShell::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(main_);
  fn();
}

shell::ShellResult FakeShell::emit(std::string_view event, std::string_view payload_json) {
  {
    // This scope ends before on_emit, so the hook runs with this call's locks released and can
    // wait for another thread that uses the shell.
    std::lock_guard lock(main_);
    if (auto failure = record("emit", event)) return unexpected(*failure);
    if (failing_events.contains(event)) return unexpected(std::string(REFUSED));
    // Taken only after record has returned, since record locks the same non-recursive mutex.
    std::lock_guard records(records_mutex_);
    events_.push_back(Event{std::string(event), std::string(payload_json)});
  }
  if (on_emit) on_emit(event, payload_json);
  return {};
}

// op gives both the method's name and the logged text, so the two stay equal. The refusal comes
// before the lookup: with "show" in failing, a missing window gives "refused by test", not "no
// window".
#define VESK_FAKE_WINDOW_OP(op, body)                                     \
  shell::ShellResult FakeShell::op(std::string_view label) {              \
    std::lock_guard lock(main_);                                          \
    if (auto failure = record(#op, label)) return unexpected(*failure);   \
    auto it = windows.find(label);                                        \
    if (it == windows.end()) return unexpected(std::string("no window")); \
    auto& w = it->second;                                                 \
    body;                                                                 \
    return {};                                                            \
  }

// Each operation sets one field at most: show leaves a minimized window minimized, and focus
// doesn't clear focused on other windows. center just needs the window to exist.
VESK_FAKE_WINDOW_OP(unminimize, w.minimized = false)
VESK_FAKE_WINDOW_OP(show, w.visible = true)
VESK_FAKE_WINDOW_OP(hide, w.visible = false)
VESK_FAKE_WINDOW_OP(minimize, w.minimized = true)
VESK_FAKE_WINDOW_OP(focus, w.focused = true)
VESK_FAKE_WINDOW_OP(center, (void)w)
#undef VESK_FAKE_WINDOW_OP

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(main_);
  return windows.contains(label);
}

Expected<bool, std::string> FakeShell::is_minimized(std::string_view label) {
  std::lock_guard lock(main_);
  if (auto failure = record("is_minimized", label)) return unexpected(*failure);
  auto it = windows.find(label);
  if (it == windows.end()) return std::string("no window");
  return it->second.minimized;
}

shell::ShellResult FakeShell::create_window(std::string_view label) {
  std::lock_guard lock(main_);
  if (auto failure = record("create_window", label)) return unexpected(*failure);
  // emplace keeps an existing window with this label as it is, and the call still succeeds.
  windows.emplace(std::string(label), Window{});
  return {};
}

Expected<shell::Monitor, std::string> FakeShell::current_monitor(std::string_view label) {
  std::lock_guard lock(main_);
  if (auto failure = record("current_monitor", label)) return *failure;
  auto it = windows.find(label);
  if (it == windows.end() || !it->second.monitor) return std::string("no screen");
  return *it->second.monitor;
}

Expected<shell::PhysicalSize, std::string> FakeShell::inner_size(std::string_view label) {
  std::lock_guard lock(main_);
  if (auto failure = record("inner_size", label)) return *failure;
  auto it = windows.find(label);
  if (it == windows.end()) return std::string("no window");
  return it->second.inner;
}

shell::ShellResult FakeShell::set_logical_size(std::string_view label, double width, double height) {
  std::lock_guard lock(main_);
  if (auto failure = record("set_logical_size", label)) return unexpected(*failure);
  auto it = windows.find(label);
  if (it == windows.end()) return unexpected(std::string("no window"));
  // inner holds physical pixels, so the logical size is multiplied by the monitor's scale: 400 by
  // 770 at scale 2 is stored as 800 by 1540. Without a monitor the scale is 1.
  double scale = it->second.monitor ? it->second.monitor->scale_factor : 1;
  it->second.inner = shell::PhysicalSize{width * scale, height * scale};
  return {};
}

shell::ShellResult FakeShell::set_dock_visible(bool visible) {
  std::lock_guard lock(main_);
  if (auto failure = record("set_dock_visible", visible ? "true" : "false")) return unexpected(*failure);
  dock_visible = visible;
  return {};
}

bool FakeShell::has_tray(std::string_view id) {
  std::lock_guard lock(main_);
  return trays.contains(id);
}

shell::ShellResult FakeShell::create_tray(std::string_view id, const shell::TrayIconSpec& spec) {
  std::lock_guard lock(main_);
  if (auto failure = record("create_tray", id)) return unexpected(*failure);
  // Assignment replaces an icon with the same id whole, so its title, visibility and unseen answer
  // go back to these starting values.
  trays[std::string(id)] = TrayIcon{spec, "", true, std::nullopt};
  return {};
}

#define VESK_FAKE_TRAY_OP(op, type, body)                                  \
  shell::ShellResult FakeShell::op(std::string_view id, type value) {      \
    std::lock_guard lock(main_);                                           \
    if (auto failure = record(#op, id)) return unexpected(*failure);       \
    auto it = trays.find(id);                                              \
    if (it == trays.end()) return unexpected(std::string("no tray icon")); \
    auto& t = it->second;                                                  \
    body;                                                                  \
    return {};                                                             \
  }

VESK_FAKE_TRAY_OP(set_tray_icon, std::string_view, t.spec.image_path = std::string(value))
VESK_FAKE_TRAY_OP(set_tray_tooltip, std::string_view, t.spec.tooltip = std::string(value))
VESK_FAKE_TRAY_OP(set_tray_menu, const shell::Menu&, t.spec.menu = value)
VESK_FAKE_TRAY_OP(set_tray_title, std::string_view, t.title = std::string(value))
VESK_FAKE_TRAY_OP(set_tray_visible, bool, t.visible = value)
#undef VESK_FAKE_TRAY_OP

std::optional<std::string> FakeShell::tray_unseen(std::string_view id) {
  std::lock_guard lock(main_);
  auto it = trays.find(id);
  if (it == trays.end()) return "no tray icon " + std::string(id);
  return it->second.unseen;
}

// The refusal from record is dropped, as a bool can't carry its text: naming remove_tray in
// failing doesn't stop the removal. False means no such icon.
bool FakeShell::remove_tray(std::string_view id) {
  std::lock_guard lock(main_);
  (void)record("remove_tray", id);
  auto it = trays.find(id);
  if (it == trays.end()) return false;
  trays.erase(it);
  return true;
}

// Only notes the status and returns, so the test process goes on and can check exit_requests().
void FakeShell::request_exit(int status) {
  std::lock_guard lock(main_);
  (void)record("request_exit", std::to_string(status));
  std::lock_guard records(records_mutex_);
  exits_.push_back(status);
}

}  // namespace vesk::testing
