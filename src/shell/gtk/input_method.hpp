// Whether GTK may give a text field the XIM input method, judged before GTK
// has chosen one. It knows nothing of GTK so that it builds and is tested
// without a display.
#pragma once

#include <string_view>

namespace vesk::shell::gtk {

// GTK takes the first input method that exists of GTK_IM_MODULE (a list
// separated by ':'), then of its gtk-im-module setting, and else the one
// whose languages hold the first two letters of the LC_CTYPE locale: XIM's
// are Chinese, Japanese, Korean and Thai. True wherever that could be XIM;
// false only where it cannot.
bool may_use_xim(std::string_view im_module_env, std::string_view im_module_setting, std::string_view ctype_locale);

}  // namespace vesk::shell::gtk
