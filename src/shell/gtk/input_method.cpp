#include "shell/gtk/input_method.hpp"

#include <array>

namespace vesk::shell::gtk {

namespace {

// A module named in the list, whether or not it exists: when the others do
// not, GTK comes to it.
bool names_xim(std::string_view list) {
  while (!list.empty()) {
    const auto end = list.find(':');
    if (list.substr(0, end) == "xim") return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool may_use_xim(std::string_view im_module_env, std::string_view im_module_setting, std::string_view ctype_locale) {
  if (names_xim(im_module_env) || names_xim(im_module_setting)) return true;
  if (ctype_locale.size() < 2) return false;
  const std::array<char, 2> language{lower(ctype_locale[0]), lower(ctype_locale[1])};
  for (std::string_view xim_language : {"zh", "ja", "ko", "th"}) {
    if (language[0] == xim_language[0] && language[1] == xim_language[1]) return true;
  }
  return false;
}

}  // namespace vesk::shell::gtk
