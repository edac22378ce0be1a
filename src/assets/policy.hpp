// The content security policy served with the page: the configured policy
// text with the page's script hashes added to "script-src".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vesk::assets {

// Takes `policy` ("name source source; name source") apart into directives
// and writes it again, directives joined by "; ", sources by single spaces,
// with `hashes` appended in order to the sources of "script-src" (behind its
// "'self'"). A policy without "script-src" gets one holding only the hashes.
std::string with_script_hashes(std::string_view policy, std::span<const std::string> hashes);

}  // namespace vesk::assets
