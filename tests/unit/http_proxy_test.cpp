/*
 * Checks which proxy, if any, proxy_from_environment chooses for a scheme and host, and which
 * bypass list comes with it. A table of cases feeds one parameterized test body. The body passes a
 * lookup over the case's own map in place of the process environment, so variables set on the
 * machine running the tests can't change the outcome. The returned route is then compared with the
 * expected strings in the same case.
 */
#include <gtest/gtest.h>

#include <map>

#include "http/proxy.hpp"

namespace vesk::http {
namespace {

using Env = std::map<std::string, std::string>;

constexpr const char* kLoopback = "localhost,127.0.0.0/8,::1";

struct RouteCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  Env env;
  std::string scheme;
  std::string host;
  std::string proxy;     // expected; empty: direct
  std::string no_proxy;  // expected when a proxy is used
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RouteCase. Without it, a failure would dump the struct's raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class HttpProxyRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(HttpProxyRoute, PicksTheVariableForTheSchemeAndSendsLoopbackDirect) {
  const auto& c = GetParam();
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    // An absent variable gives nullopt, while one set to "" gives an empty string.
    // EmptyValueCountsAsUnset relies on this difference to show that an empty value falls through
    // to the next variable.
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  auto route = proxy_from_environment(c.scheme, c.host, lookup);
  EXPECT_EQ(route.proxy, c.proxy);
  // A direct route has no use for a bypass list, so its value is left unchecked and the "" in
  // those rows asserts nothing.
  if (!c.proxy.empty()) {
    EXPECT_EQ(route.no_proxy, c.no_proxy);
  }
}

const Env kEveryProxy = {{"http_proxy", "http://h:1"},  {"HTTP_PROXY", "http://H:1"}, {"https_proxy", "http://s:1"},
                         {"HTTPS_PROXY", "http://S:1"}, {"all_proxy", "http://a:1"},  {"ALL_PROXY", "http://A:1"}};

INSTANTIATE_TEST_SUITE_P(
    Env, HttpProxyRoute,
    ::testing::Values(
        RouteCase{"NothingSetIsDirect", {}, "https", "example.com", "", ""},
        RouteCase{"HttpsTakesLowerCaseFirst", kEveryProxy, "https", "example.com", "http://s:1", kLoopback},
        RouteCase{
            "HttpsTakesUpperCase", {{"HTTPS_PROXY", "http://S:1"}}, "https", "example.com", "http://S:1", kLoopback},
        RouteCase{"HttpTakesLowerCaseFirst", kEveryProxy, "http", "example.com", "http://h:1", kLoopback},
        RouteCase{"HttpTakesUpperCase", {{"HTTP_PROXY", "http://H:1"}}, "http", "example.com", "http://H:1", kLoopback},
        RouteCase{"OtherSchemesVariableIsIgnored", {{"http_proxy", "http://h:1"}}, "https", "example.com", "", ""},
        RouteCase{"AllProxyWhenNoSchemeVariable",
                  {{"https_proxy", "http://s:1"}, {"all_proxy", "http://a:1"}, {"ALL_PROXY", "http://A:1"}},
                  "http",
                  "example.com",
                  "http://a:1",
                  kLoopback},
        RouteCase{"UpperCaseAllProxy", {{"ALL_PROXY", "http://A:1"}}, "https", "example.com", "http://A:1", kLoopback},
        RouteCase{"EmptyValueCountsAsUnset",
                  {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"ALL_PROXY", "http://A:1"}},
                  "https",
                  "example.com",
                  "http://A:1",
                  kLoopback},
        RouteCase{"NoProxyListGoesToCurlWithLoopbackAdded",
                  {{"https_proxy", "http://s:1"}, {"no_proxy", "a.example,.b.example"}, {"NO_PROXY", "ignored"}},
                  "https",
                  "example.com",
                  "http://s:1",
                  "a.example,.b.example,localhost,127.0.0.0/8,::1"},
        RouteCase{"UpperCaseNoProxy",
                  {{"https_proxy", "http://s:1"}, {"NO_PROXY", "c.example"}},
                  "https",
                  "example.com",
                  "http://s:1",
                  "c.example,localhost,127.0.0.0/8,::1"},
        RouteCase{
            "NoProxyStarIsDirect", {{"https_proxy", "http://s:1"}, {"NO_PROXY", "*"}}, "https", "example.com", "", ""},
        RouteCase{"NoProxyStarInAListIsDirect",
                  {{"https_proxy", "http://s:1"}, {"no_proxy", "a.example, * "}},
                  "https",
                  "example.com",
                  "",
                  ""},
        RouteCase{"Ipv4LoopbackIsDirect", kEveryProxy, "http", "127.0.0.1", "", ""},
        RouteCase{"AnyOf127Slash8IsDirect", kEveryProxy, "https", "127.201.3.4", "", ""},
        RouteCase{"LocalhostIsDirect", kEveryProxy, "http", "localhost", "", ""},
        RouteCase{"LocalhostInCapitalsIsDirect", kEveryProxy, "http", "LocalHost.", "", ""},
        RouteCase{"NamesUnderLocalhostAreDirect", kEveryProxy, "https", "api.localhost", "", ""},
        RouteCase{"Ipv6LoopbackInBracketsIsDirect", kEveryProxy, "https", "[::1]", "", ""},
        RouteCase{"Ipv6LoopbackIsDirect", kEveryProxy, "https", "::1", "", ""},
        RouteCase{"AddressNextTo127IsProxied", kEveryProxy, "http", "128.0.0.1", "http://h:1", kLoopback},
        RouteCase{"NameStartingWithLocalhostIsProxied", kEveryProxy, "http", "localhost.example", "http://h:1",
                  kLoopback},
        RouteCase{"NameEndingInLocalhostLabelIsProxied", kEveryProxy, "http", "notlocalhost", "http://h:1", kLoopback},
        RouteCase{"NameLookingLikeLoopbackIsProxied", kEveryProxy, "http", "127.0.0.1.example", "http://h:1",
                  kLoopback},
        RouteCase{"OtherIpv6IsProxied", kEveryProxy, "https", "[::2]", "http://s:1", kLoopback}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vesk::http
