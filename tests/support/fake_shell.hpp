// A recording desktop shell for tests: windows and tray icons held in memory,
// every operation recorded, any operation made to fail on request. Work for
// the main thread runs at once on the calling thread, one piece at a time.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace vesk::testing {

class FakeShell final : public shell::Shell {
 public:
  struct Window {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::optional<shell::Monitor> monitor = shell::Monitor{1920, 1080, 1};
    shell::PhysicalSize inner{400, 770};
  };
  struct TrayIcon {
    shell::TrayIconSpec spec;
    std::string title;
    bool visible = true;
    // What tray_unseen answers for this icon.
    std::optional<std::string> unseen;
  };
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  FakeShell();

  // ---- what happened
  std::vector<Event> events() const;
  std::vector<std::string> events_named(std::string_view name) const;  // payloads
  std::vector<std::string> calls() const;                              // "show main", "create_tray vesk-main-tray", ...
  std::vector<int> exit_requests() const;
  void clear_records();

  // ---- the shell's state, for set-up and checks
  std::map<std::string, Window, std::less<>> windows;
  std::map<std::string, TrayIcon, std::less<>> trays;
  std::optional<bool> dock_visible;
  // Operation names ("emit", "show", "set_tray_menu", ...) that fail with
  // the text "refused by test".
  std::set<std::string, std::less<>> failing;
  // Event names whose emission fails.
  std::set<std::string, std::less<>> failing_events;
  // Runs after each recorded emission, outside the shell's locks.
  std::function<void(std::string_view event, std::string_view payload)> on_emit;

  // ---- shell::Shell
  bool on_main_thread() const override;
  void post(std::function<void()> fn) override;
  void run_on_main(std::function<void()> fn) override;
  shell::ShellResult emit(std::string_view event, std::string_view payload_json) override;
  bool has_window(std::string_view label) override;
  Expected<bool, std::string> is_minimized(std::string_view label) override;
  shell::ShellResult unminimize(std::string_view label) override;
  shell::ShellResult show(std::string_view label) override;
  shell::ShellResult hide(std::string_view label) override;
  shell::ShellResult minimize(std::string_view label) override;
  shell::ShellResult focus(std::string_view label) override;
  shell::ShellResult create_window(std::string_view label) override;
  Expected<shell::Monitor, std::string> current_monitor(std::string_view label) override;
  Expected<shell::PhysicalSize, std::string> inner_size(std::string_view label) override;
  shell::ShellResult set_logical_size(std::string_view label, double width, double height) override;
  shell::ShellResult center(std::string_view label) override;
  shell::ShellResult set_dock_visible(bool visible) override;
  bool has_tray(std::string_view id) override;
  shell::ShellResult create_tray(std::string_view id, const shell::TrayIconSpec& spec) override;
  shell::ShellResult set_tray_icon(std::string_view id, std::string_view image_path) override;
  shell::ShellResult set_tray_tooltip(std::string_view id, std::string_view tooltip) override;
  shell::ShellResult set_tray_menu(std::string_view id, const shell::Menu& menu) override;
  shell::ShellResult set_tray_title(std::string_view id, std::string_view title) override;
  bool remove_tray(std::string_view id) override;
  shell::ShellResult set_tray_visible(std::string_view id, bool visible) override;
  std::optional<std::string> tray_unseen(std::string_view id) override;
  void request_exit(int status) override;

 private:
  // Records the call and gives the failure to return, if any.
  std::optional<std::string> record(std::string_view operation, std::string_view argument);

  std::thread::id main_thread_;
  mutable std::recursive_mutex main_;  // stands for the main thread: one piece of work at a time
  mutable std::mutex records_mutex_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  std::vector<int> exits_;
};

}  // namespace vesk::testing
