// Choosing the proxy core's download for this build out of the account
// service's "get_mihomo_core_url" answer: MihomoCoreResponse::for_target
// (declared with the record) checks the artifact and normalises it, and
// CORE_TARGET is the target key this build asks for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nodeapi/records.hpp"

namespace vesk::nodeapi {

// The key of this build's artifact in the "cores" map, fixed at build time.
#if defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view CORE_TARGET = "linux-x64";
#elif defined(__APPLE__) && defined(__x86_64__)
inline constexpr std::string_view CORE_TARGET = "darwin-x64";
#else
#error "no proxy-core download target is defined for this platform"
#endif

// The download address as a URL parser writes it back: scheme and host in
// lower case, a default port dropped, dot segments resolved, spaces and other
// bytes that cannot stand in a URL percent-encoded; none unless it is an
// absolute https URL with a host. Leading and trailing white space is ignored.
std::optional<std::string> normalise_download_url(std::string_view url);

}  // namespace vesk::nodeapi
