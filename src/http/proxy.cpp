/*
 * Turns the proxy variables, read through the lookup passed in, into a route for one URL. Loopback
 * hosts and a no-proxy list containing "*" end the search early with an empty route, which
 * Client::send turns into a direct connection. Otherwise the scheme's own variable is tried before
 * the general one, and the route carries a no-proxy list for curl to apply on later hops.
 */
#include "http/proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

namespace vesk::http {

namespace {

// Always appended to the no-proxy list so that a redirect to a loopback host
// goes direct too.
constexpr std::string_view kLoopbackNoProxy = "localhost,127.0.0.0/8,::1";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An empty lower-case variable does not hide the upper-case one: the search moves on to it.
std::optional<std::string> first_set(const EnvLookup& lookup, const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    auto value = lookup(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Compares whole trimmed entries, so "corp, *" matches while "*.corp" does not.
bool lists_everything(std::string_view no_proxy) {
  while (!no_proxy.empty()) {
    auto comma = no_proxy.find(',');
    if (trim(no_proxy.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) break;
    no_proxy.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  // A URL's IPv6 host comes in brackets, which inet_pton rejects, so "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view suffix = ".localhost";
  if (equals_ignoring_case(host, "localhost")) return true;
  if (host.size() > suffix.size() && equals_ignoring_case(host.substr(host.size() - suffix.size()), suffix)) {
    return true;
  }
  std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

ProxyRoute proxy_from_environment(std::string_view scheme, std::string_view host, const EnvLookup& lookup) {
  ProxyRoute route;
  auto no_proxy = first_set(lookup, "no_proxy", "NO_PROXY");
  // "*" has to be caught here: curl takes it as a wildcard only when it is the entire list, which
  // the loopback entries appended below would break.
  if (is_loopback_host(host) || (no_proxy && lists_everything(*no_proxy))) return route;

  std::optional<std::string> proxy;
  if (scheme == "https") proxy = first_set(lookup, "https_proxy", "HTTPS_PROXY");
  if (scheme == "http") proxy = first_set(lookup, "http_proxy", "HTTP_PROXY");
  if (!proxy) proxy = first_set(lookup, "all_proxy", "ALL_PROXY");
  if (!proxy) return route;

  route.proxy = std::move(*proxy);
  route.no_proxy = no_proxy ? *no_proxy + "," + std::string(kLoopbackNoProxy) : std::string(kLoopbackNoProxy);
  return route;
}

}  // namespace vesk::http
