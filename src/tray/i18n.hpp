// The tray's own texts: thirteen message keys in five languages, read
// through one lookup that never fails and allocates nothing.
#pragma once

#include <string_view>

namespace vesk::tray::i18n {

// The text of `key` in the language `locale` ("zh", "ru", "es" or "pt"
// exactly; anything else is English). An unknown key gives the empty text.
std::string_view tr(std::string_view locale, std::string_view key);

}  // namespace vesk::tray::i18n
