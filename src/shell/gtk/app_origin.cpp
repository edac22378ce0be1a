#include "shell/gtk/app_origin.hpp"

#include <cstddef>

#include "permissions.hpp"

namespace vesk::shell::gtk {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` equals `lower` (written in lower case) but for the case of ASCII letters.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  constexpr std::string_view kPrefix = "vesk://";
  if (!equals_ignoring_case(uri.substr(0, kPrefix.size()), kPrefix)) return false;
  // The authority ends where the path, the query or the fragment begins; a
  // port or user information makes it more than the host.
  const std::string_view rest = uri.substr(kPrefix.size());
  return equals_ignoring_case(rest.substr(0, rest.find_first_of("/?#")), "app");
}

CommandRoute route_page_command(std::string_view command, std::string_view window_label, std::string_view document_uri,
                                std::string_view arguments_json) {
  const bool from_app_origin = is_app_uri(document_uri);
  if (command == "ipc_invoke") return from_app_origin ? CommandRoute::Application : CommandRoute::Refused;
  return permissions::allows(command, window_label, from_app_origin, arguments_json) ? CommandRoute::Shell
                                                                                     : CommandRoute::Refused;
}

}  // namespace vesk::shell::gtk
