/*
 * Turns launch at login on and off by writing or unlinking one desktop entry, whose presence and
 * contents are the only state. The path is worked out anew in each call, so a failing directory
 * resolver surfaces as that call's error. The text enable() writes passes the executable through
 * desktop_exec_quote, which can refuse it, and is_enabled() reads the file back line by line.
 */
#include "platform/launch_at_login.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace vesk::platform {

XdgAutostart::XdgAutostart(DirResolver config_dir, std::string identifier, std::filesystem::path executable)
    : config_dir_(std::move(config_dir)), identifier_(std::move(identifier)), executable_(std::move(executable)) {}

Expected<std::filesystem::path, std::string> XdgAutostart::entry_path() const {
  auto dir = config_dir_();
  if (!dir) return std::move(dir).error();
  return *dir / "autostart" / (identifier_ + ".desktop");
}

Expected<std::string, std::string> desktop_exec_quote(const std::string& path) {
  // A line break would end the Exec line early and let the rest of the path be read as another
  // line of the entry.
  if (path.find_first_of("\n\r") != std::string::npos)
    return unexpected(std::string("the executable path holds a line break"));
  static constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  std::string out;
  if (path.find_first_of(reserved) == std::string::npos) {
    out = path;
  } else {
    // Inside double quotes ", `, $ and \ take a backslash; the entry's own
    // string escaping then doubles every backslash.
    out.push_back('"');
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$') {
        out += "\\\\";
        out.push_back(c);
      } else if (c == '\\') {
        // One backslash becomes four: string unescaping leaves two, and unquoting leaves one.
        out += "\\\\\\\\";
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
  }
  // Field codes start with %; a literal one is doubled.
  std::string escaped;
  // A percent sign alone does not cause quoting, so /opt/50%/vesk becomes /opt/50%%/vesk without
  // quotes.
  for (char c : out) {
    escaped.push_back(c);
    if (c == '%') escaped.push_back('%');
  }
  return escaped;
}

Expected<std::string, std::string> XdgAutostart::entry_text() const {
  auto exec = desktop_exec_quote(executable_.string());
  if (!exec) return exec;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vesk\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Expected<bool, std::string> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return std::move(path).error();
  auto text = util::read_file(*path);
  if (!text) return std::move(text).error();
  // A failed read was returned above as an error; an empty inner optional just means not enabled.
  if (!text->has_value()) return false;
  // An entry that hides itself or is switched off does not start anything.
  std::string_view rest = **text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = util::trim_ascii(rest.substr(0, end));
    // A last line without a newline empties rest, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Expected<void, std::string> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return std::move(path).error();
  // Built before the disk is touched, so a refused executable path leaves an existing entry as it
  // was.
  auto text = entry_text();
  if (!text) return unexpected(std::move(text).error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return util::os_error_text(ec.value());
  return util::atomic_write(*path, *text);
}

Expected<void, std::string> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return std::move(path).error();
  // ENOENT counts as success, so disabling twice is harmless.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return util::os_error_text(errno);
  return {};
}

}  // namespace vesk::platform
