// The route of a request under ProxyPolicy::FromEnvironment: which proxy the
// process's proxy variables name for a URL, and the hosts that go direct.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/env.hpp"

namespace vesk::http {

using util::EnvLookup;

// localhost and names under it, 127.0.0.0/8 and ::1 (bare or in brackets).
bool is_loopback_host(std::string_view host);

struct ProxyRoute {
  std::string proxy;     // empty: direct
  std::string no_proxy;  // hosts that go direct on every hop, as curl's NOPROXY list
};

// For an "https" URL https_proxy then HTTPS_PROXY, for "http" http_proxy then
// HTTP_PROXY, else all_proxy then ALL_PROXY; empty values count as unset.
// no_proxy (else NO_PROXY) is honoured, "*" sending everything direct, and
// loopback hosts go direct whatever the variables say.
ProxyRoute proxy_from_environment(std::string_view scheme, std::string_view host, const EnvLookup& lookup);

}  // namespace vesk::http
