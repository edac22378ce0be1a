// The content security policy served with the page: the configured policy
// text with the page's script hashes added to "script-src", and without the
// sources a shell does not serve.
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

// Writes `policy` again (as above) without the sources in `dropped`, which
// compare without regard to ASCII case. A directive left without sources
// becomes "'none'", so that dropping never widens it to default-src.
std::string without_sources(std::string_view policy, std::span<const std::string_view> dropped);

}  // namespace vesk::assets
