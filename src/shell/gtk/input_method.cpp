#include "shell/gtk/input_method.hpp"

#include <string>

#include "util/text.hpp"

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

}  // namespace

bool may_use_xim(std::string_view im_module_env, std::string_view im_module_setting, std::string_view ctype_locale) {
  if (names_xim(im_module_env) || names_xim(im_module_setting)) return true;
  if (ctype_locale.size() < 2) return false;
  const std::string language = util::ascii_lower(ctype_locale.substr(0, 2));
  return language == "zh" || language == "ja" || language == "ko" || language == "th";
}

}  // namespace vesk::shell::gtk
