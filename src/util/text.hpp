// Text helpers shared by every rule that speaks of trimmed or control-free text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::util {

// Removes leading and trailing characters with the Unicode White_Space
// property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). Invalid UTF-8 is never trimmed.
std::string_view trim(std::string_view text);

// Removes ASCII white space (space, tab, line breaks, form feed, vertical tab)
// at both ends.
std::string_view trim_ascii(std::string_view text);

bool is_white_space(char32_t c);
// U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);

// True when the UTF-8 text holds a control character (invalid bytes count as
// none; callers that need valid UTF-8 check it separately).
bool has_control_character(std::string_view text);

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);

}  // namespace vesk::util
