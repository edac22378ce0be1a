/*
 * Runs the account service calls (activate, fetch_info, reset, request_action_url,
 * fetch_mihomo_core_targets and request_action) over HTTPS against a local fake service, then
 * checks the returned value or the exact error. The usual path is to script a reply for an action,
 * make the call through the shared client, and compare the Result; the fake also records the
 * requests it got, so a test can prove what was sent or that nothing was. Order matters: the reply
 * must be scripted before the call, and the client can be made only once the fake has its CA file.
 * Table-driven tests script the same action again for each row, so they rely on the latest reply
 * being the one served.
 */
#include <gtest/gtest.h>

#include "ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "fake_account_service.hpp"
#include "nodeapi/protocol.hpp"
#include "temp_dir.hpp"

namespace vesk::nodeapi {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeAccountService;
using testing::ScriptedReply;
using testing::TempDir;

// Chosen to be unlike any message text, so finding it inside a rendered error can only mean that
// the key was copied there.
constexpr const char* kKey = "SECRET-key-4711";

// Holds just enough for an "info" reply to be read: the uuid, which tests vary, and traffic
// figures whose total of 2 is checked further down.
std::string account_json(const std::string& uuid) {
  return json{{"uuid", uuid}, {"traffic", {{"used", 1}, {"total", 2}, {"remaining", 1}}}}.dump();
}

// Whatever the call, an error never shows the key or where it was sent.
void expect_no_leak(const AppError& error) {
  // The search runs over the whole rendered error and not just its message, so a leak through the
  // details is caught as far as debug_string prints them.
  std::string text = debug_string(error);
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
  // Catches an address with any scheme or host, which the check for the loopback address alone
  // would miss.
  EXPECT_EQ(text.find("://"), std::string::npos) << text;
}

// GoogleTest builds a new fixture for each test, so scripted replies and recorded requests never
// carry over from one test to the next.
class NodeApiProtocol : public ::testing::Test {
 protected:
  NodeApiProtocol() {
    // The fake presents its own certificate, so its CA file has to be handed to the client, or the
    // TLS handshake would fail before any request reached the service.
    auto made = http::Client::create(http::ClientOptions{.extra_ca_file = service.tls().ca_file});
    // ASSERT macros cannot be used in a constructor, since they return from the function.
    // GoogleTest reports the exception as a failure of the test instead.
    if (!made) throw std::runtime_error(made.error());
    client = *made;
    endpoint = Endpoint{service.base_url()};
  }

  Result<json> call_activate() { return activate(*client, endpoint, kKey); }

  // Declaration order counts here: the service is built from the directory's path, and members are
  // destroyed in reverse, so the directory outlives the service that uses it.
  TempDir dir;
  FakeAccountService service{dir.path()};
  std::shared_ptr<http::Client> client;
  Endpoint endpoint;
};

// ---- the request ---------------------------------------------------------

struct ShapeCase {
  std::string name;
  std::string action;  // scripted with a reply that every caller below accepts
  std::string reply;
  // Reduces callers with different result types to one bool, so that they fit in a single table.
  std::function<bool(const http::Client&, const Endpoint&)> call;
  // The query exactly as it arrived, before any decoding; comparing decoded values would hide a
  // wrong escape.
  std::string raw_query;
};

// The first row traces the rule: the white space around the key goes, leaving "a&b=c+d%e f"; then
// & becomes %26, = becomes %3D, + becomes %2B, % becomes %25 and the inner space becomes a plus.
// The other rows show that * - . _ stay as they are, that ~ and / are escaped, that the two bytes
// C3 A9 are escaped one by one, and that a call without a key sends no key parameter at all.
TEST_F(NodeApiProtocol, SendsTheActionAndTheTrimmedKeyFormEncoded) {
  const std::vector<ShapeCase> cases = {
      {"KeyWithReservedCharacters", "info", account_json("u"),
       [](auto& c, auto& e) { return fetch_info(c, e, " \t a&b=c+d%e f\n").ok(); }, "act=info&key=a%26b%3Dc%2Bd%25e+f"},
      {"UnreservedCharactersStay", "get_buypro_url", R"({"url":"https://pay"})",
       [](auto& c, auto& e) { return request_action_url(c, e, "get_buypro_url", "Az09*-._").ok(); },
       "act=get_buypro_url&key=Az09*-._"},
      {"OtherBytesUpperCaseHex", "get_mihomo_core_url", R"({"cores":{"linux-x64":{"url":"https://d/c","sha256":"x"}}})",
       [](auto& c, auto& e) { return fetch_mihomo_core_targets(c, e, "k~/\xC3\xA9").ok(); },
       "act=get_mihomo_core_url&key=k%7E%2F%C3%A9"},
      {"NewKeyIsAskedWithoutAKey", "getakey", R"({"key":"new"})",
       [](auto& c, auto& e) { return request_action<GetAKeyResponse>(c, e, "getakey", std::nullopt).ok(); },
       "act=getakey"},
      {"Reset", "reset", "{}", [](auto& c, auto& e) { return reset(c, e, "k").ok(); }, "act=reset&key=k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir own;
    // A service of its own per row keeps the request list down to that row's single request. It
    // also has its own CA file, which is why the fixture's client cannot be reused here.
    FakeAccountService fresh(own.path());
    auto made = http::Client::create(http::ClientOptions{.extra_ca_file = fresh.tls().ca_file});
    ASSERT_TRUE(made.ok());
    fresh.script(c.action, ScriptedReply::json(c.reply));
    EXPECT_TRUE(c.call(**made, Endpoint{fresh.base_url()}));
    auto requests = fresh.requests();
    // Stops the test before the indexing below when no request arrived.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api");
    EXPECT_EQ(requests[0].raw_query, c.raw_query);
  }
}

TEST_F(NodeApiProtocol, AppendsToAQueryTheBaseUrlAlreadyHoldsAndDropsItsFragment) {
  service.script("activate", ScriptedReply::json("{}"));
  // The existing query must be kept byte for byte: a%2Fb stays as it is and is not escaped a
  // second time into a%252Fb. The new parameters follow after an ampersand, and "#part" is cut off
  // before they are added, or they would end up inside the fragment.
  Endpoint with_query{service.base_url() + "?v=2&x=a%2Fb#part"};
  ASSERT_TRUE(activate(*client, with_query, "k").ok());
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].raw_query, "v=2&x=a%2Fb&act=activate&key=k");
}

// The refused keys are an empty one, one that is empty after trimming, one with a control byte and
// one of 513 characters.
TEST_F(NodeApiProtocol, AKeyTheRuleRefusesIsNeverSent) {
  // With a good reply waiting, a key that slipped through would make fetch_info succeed, so the
  // test could not pass by accident.
  service.script("info", ScriptedReply::json(account_json("u")));
  for (const std::string& key : {std::string(), std::string(" \t\n"), std::string("a\x01b"), std::string(513, 'k')}) {
    auto result = fetch_info(*client, endpoint, key);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), app_error("KEY_INVALID", "The account key is empty or invalid"));
    EXPECT_FALSE(activate(*client, endpoint, key).ok());
    EXPECT_FALSE(fetch_mihomo_core_targets(*client, endpoint, key).ok());
  }
  // Checked once after the loop, so it covers the three calls made for each of the four keys.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(NodeApiProtocol, OnlyAnHttpsBaseUrlIsUsed) {
  const int port = service.port();
  // The first address names the port where the fake really listens, so a client that ignored the
  // scheme would find a listener there. The others are no URL, another scheme, a bare path and an
  // empty text.
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(port) + "/api", std::string("not a url"),
                                  std::string("ftp://127.0.0.1/api"), std::string("/api"), std::string()}) {
    SCOPED_TRACE(base);
    auto result = activate(*client, Endpoint{base}, kKey);
    ASSERT_FALSE(result.ok());
    // Both flags are false because the address itself is refused: this is neither a failed
    // connection nor a timeout.
    EXPECT_EQ(result.error(), app_error("NODE_API_NETWORK_ERROR", "Failed to contact the Vesk account service",
                                        json{{"action", "activate"}, {"isConnect", false}, {"isTimeout", false}}));
  }
  EXPECT_TRUE(service.requests().empty());
}

// ---- statuses ------------------------------------------------------------

struct StatusCase {
  std::string name;
  ScriptedReply reply;
  AppError expected;
};

// A 401 or 403 means a rejected key whatever the body holds, and other statuses outside the 2xx
// range become an HTTP error carrying the number. The 204 row is a success status, but its empty
// body is not a JSON document, so it ends as malformed data.
TEST_F(NodeApiProtocol, MapsEveryStatusOutsideSuccess) {
  auto rejected = app_error("KEY_INVALID", "The account key was rejected");
  auto http_error = [](int status) {
    return app_error("NODE_API_HTTP_ERROR", "The Vesk account service returned an error",
                     json{{"action", "activate"}, {"status", status}});
  };
  ScriptedReply huge_rejection = ScriptedReply::json("{}", 401);
  // Declares one byte more than the limit. The row still expects the rejected key, which holds
  // only if the status is looked at before the size.
  huge_rejection.declared_length = MAX_REPLY_BYTES + 1;
  // No location is set, so there is nowhere to go and the 302 itself is reported as the error
  // status.
  ScriptedReply redirect_without_target = ScriptedReply::json("{}", 302);

  const std::vector<StatusCase> cases = {
      {"Unauthorized", ScriptedReply::json(R"({"url":"ignored"})", 401), rejected},
      {"Forbidden", ScriptedReply::json("not even json", 403), rejected},
      {"RejectedBeforeTheSizeIsLookedAt", huge_rejection, rejected},
      {"NotFound", ScriptedReply::json("{}", 404), http_error(404)},
      {"ServerError", ScriptedReply::json("{}", 500), http_error(500)},
      {"RedirectNotFollowed", redirect_without_target, http_error(302)},
      {"NoContent", ScriptedReply::json("", 204),
       app_error("NODE_API_MALFORMED_RESPONSE", "The Vesk account service returned malformed data")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.script("activate", c.reply);
    auto result = call_activate();
    ASSERT_FALSE(result.ok());
    // The table's malformed error has no details, while the real one also carries the action and
    // the parser's reason, so only code and message are compared for it.
    if (c.expected.code == "NODE_API_MALFORMED_RESPONSE") {
      EXPECT_EQ(result.error().code, c.expected.code);
      EXPECT_EQ(result.error().message, c.expected.message);
    } else {
      EXPECT_EQ(result.error(), c.expected);
    }
    expect_no_leak(result.error());
  }
}

TEST_F(NodeApiProtocol, FollowsARedirectToHttps) {
  ScriptedReply moved = ScriptedReply::json("", 302);
  // The target is an HTTPS address on the same fake, so the client made for that service can reach
  // it.
  moved.location = service.url("/moved");
  service.script("get_reset_url", moved);
  service.serve("/moved", ScriptedReply::json(R"({"url":"https://reset.example/x"})"));
  auto url = request_action_url(*client, endpoint, "get_reset_url", kKey);
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(*url, "https://reset.example/x");
}

TEST_F(NodeApiProtocol, RefusesARedirectToHttp) {
  ScriptedReply moved = ScriptedReply::json("", 302);
  // Same host and port, only the scheme differs, so the scheme alone has to be the reason for the
  // refusal.
  moved.location = "http://127.0.0.1:" + std::to_string(service.port()) + "/moved";
  service.script("info", moved);
  service.serve("/moved", ScriptedReply::json(account_json("u")));
  auto result = fetch_info(*client, endpoint, kKey);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), app_error("NODE_API_NETWORK_ERROR", "Failed to contact the Vesk account service",
                                      json{{"action", "info"}, {"isConnect", false}, {"isTimeout", false}}));
  // One recorded request, the original one, proves that the redirect target was not asked.
  EXPECT_EQ(service.requests().size(), 1u);
  expect_no_leak(result.error());
}

// ---- limits --------------------------------------------------------------

// `size` bytes of JSON: null padded with spaces.
std::string padded_null(std::uint64_t size) { return "null" + std::string(size - 4, ' '); }

struct SizeCase {
  std::string name;
  ScriptedReply reply;
  bool accepted;
};

// The limit is inclusive: a body of exactly MAX_REPLY_BYTES reads and one byte more does not. It
// has to hold in two places, because a chunked reply declares no length and can be measured only
// while it is being read.
TEST_F(NodeApiProtocol, RefusesRepliesAboveFourMebibytesDeclaredOrRead) {
  ScriptedReply exact = ScriptedReply::json(padded_null(MAX_REPLY_BYTES));
  ScriptedReply declared_over = ScriptedReply::json("null");
  // The body is only the four bytes of "null", so the refusal can come from the declared length
  // alone.
  declared_over.declared_length = MAX_REPLY_BYTES + 1;
  ScriptedReply chunked_exact = ScriptedReply::json(padded_null(MAX_REPLY_BYTES));
  chunked_exact.chunked = true;
  ScriptedReply chunked_over = ScriptedReply::json(padded_null(MAX_REPLY_BYTES + 1));
  chunked_over.chunked = true;

  const std::vector<SizeCase> cases = {
      {"DeclaredAtTheLimit", exact, true},
      {"DeclaredOverTheLimit", declared_over, false},
      {"StreamedAtTheLimit", chunked_exact, true},
      {"StreamedOverTheLimit", chunked_over, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.script("activate", c.reply);
    auto result = call_activate();
    if (c.accepted) {
      ASSERT_TRUE(result.ok()) << result.error();
      // The padding is white space after the value, which JSON allows, so the accepted documents
      // still parse to null.
      EXPECT_TRUE(result->is_null());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(),
                app_error("NODE_API_RESPONSE_TOO_LARGE", "The Vesk account response exceeded the size limit",
                          json{{"action", "activate"}}));
    }
  }
}

// Bytes keep arriving every 50 ms, well inside the 400 ms limit, so a limit that started again
// with each chunk would never fire. Passing needs one limit over the whole request, body included.
TEST_F(NodeApiProtocol, GivesUpOnASlowBodyAtTheTimeLimit) {
  ScriptedReply slow = ScriptedReply::json(R"({"key":")" + std::string(200, 'k') + R"("})");
  slow.chunked = true;
  slow.chunk_size = 1;
  slow.chunk_delay = 50ms;  // some 10 s for the whole body
  service.script("getakey", slow);

  Endpoint short_limit{service.base_url(), 400ms};
  auto started = std::chrono::steady_clock::now();
  auto result = request_action<GetAKeyResponse>(*client, short_limit, "getakey", std::nullopt);
  auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), app_error("NODE_API_TIMEOUT", "The Vesk account request timed out",
                                      json{{"action", "getakey"}, {"timeoutMs", 400}}));
  // The lower bound sits a little under 400 ms to allow for timer tolerance. The upper bound is
  // about half of what the full body takes, so it fails if the body is read to its end.
  EXPECT_GE(elapsed, 350ms);
  EXPECT_LT(elapsed, 5s);
}

TEST(NodeApiProtocolEndpoint, TakesTheEnvironmentsBaseUrlWithTheFifteenSecondLimit) {
  Environment env;
  env.account_service_url = "https://accounts.example/v1";
  auto endpoint = endpoint_of(env);
  EXPECT_EQ(endpoint.base_url, "https://accounts.example/v1");
  EXPECT_EQ(endpoint.time_limit, 15000ms);
}

// ---- transport failures ----------------------------------------------------

TEST_F(NodeApiProtocol, ARefusedConnectionIsANetworkErrorWhileConnecting) {
  // Nothing listens on an unused port, so the connection is refused. This is the case where
  // isConnect is true, unlike the refused schemes and redirects above.
  Endpoint nobody{"https://127.0.0.1:" + std::to_string(testing::unused_port()) + "/api"};
  auto result = fetch_info(*client, nobody, kKey);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), app_error("NODE_API_NETWORK_ERROR", "Failed to contact the Vesk account service",
                                      json{{"action", "info"}, {"isConnect", true}, {"isTimeout", false}}));
  expect_no_leak(result.error());
}

TEST_F(NodeApiProtocol, ABodyCutShortIsAReadError) {
  ScriptedReply cut = ScriptedReply::json(R"({"url":)");
  // Seven bytes are sent out of a declared 1000. The headers arrived, so the error is about
  // reading the response and its details have no isConnect.
  cut.declared_length = 1000;
  service.script("get_activate_url", cut);
  auto result = request_action_url(*client, endpoint, "get_activate_url", kKey);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), app_error("NODE_API_NETWORK_ERROR", "Failed to read the Vesk account response",
                                      json{{"action", "get_activate_url"}, {"isTimeout", false}}));
  expect_no_leak(result.error());
}

// ---- replies ---------------------------------------------------------------

struct MalformedCase {
  std::string name;
  std::string action;
  std::string body;
  // A piece that details.reason must contain; the full parser text is left out so that its wording
  // may change.
  std::string reason_holds;
};

TEST_F(NodeApiProtocol, AReplyNotOfTheRecordsFormIsMalformed) {
  const std::vector<MalformedCase> cases = {
      {"NotJson", "activate", "not json", "line 1"},
      {"Empty", "reset", "", "line"},
      {"TrailingText", "get_reset_url", R"({"url":"https://x"} x)", "line 1"},
      {"WrongTypeNamesTheRecord", "get_buypro_url", "5", "struct ActionUrlResponse"},
      {"KeyReplyOfWrongType", "getakey", "true", "struct GetAKeyResponse"},
      {"MissingRequiredField", "info", R"({"uuid":"u"})", "traffic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.script(c.action, ScriptedReply::json(c.body));
    // The calls return different types, so each is reduced to Result<bool>. The lambda gives
    // VESK_TRY_VOID a function to return the error from, which the void test body could not be.
    // Reaching "return true" means that the call succeeded, or that no branch matched, and the
    // assertion below then fails.
    Result<bool> result = [&]() -> Result<bool> {
      if (c.action == "activate") VESK_TRY_VOID(activate(*client, endpoint, kKey));
      if (c.action == "reset") VESK_TRY_VOID(reset(*client, endpoint, kKey));
      if (c.action == "getakey") {
        VESK_TRY_VOID(request_action<GetAKeyResponse>(*client, endpoint, "getakey", std::nullopt));
      }
      if (c.action == "info") VESK_TRY_VOID(fetch_info(*client, endpoint, kKey));
      if (c.action.starts_with("get_") && c.action.ends_with("_url")) {
        VESK_TRY_VOID(request_action_url(*client, endpoint, c.action, kKey));
      }
      return true;
    }();
    ASSERT_FALSE(result.ok());
    const AppError& e = result.error();
    EXPECT_EQ(e.code, "NODE_API_MALFORMED_RESPONSE");
    EXPECT_EQ(e.message, "The Vesk account service returned malformed data");
    ASSERT_TRUE(e.details.has_value());
    // Exactly two members, action and reason, so nothing else about the request can slip into the
    // details.
    EXPECT_EQ(e.details->size(), 2u);
    EXPECT_EQ(e.details->value("action", ""), c.action);
    EXPECT_NE(e.details->value("reason", "").find(c.reason_holds), std::string::npos) << *e.details;
    expect_no_leak(e);
  }
}

TEST_F(NodeApiProtocol, ActivateAcceptsAnyJsonDocument) {
  for (const char* body : {R"({"ok":true})", "null", "42", " [1,2] "}) {
    SCOPED_TRACE(body);
    service.script("activate", ScriptedReply::json(body));
    auto result = call_activate();
    ASSERT_TRUE(result.ok()) << result.error();
    // The document comes back as parsed, with no record form imposed: scalars, null and white
    // space around the value are all fine.
    EXPECT_EQ(*result, json::parse(body));
  }
}

// Trimming serves only the test for blankness. A uuid of white space alone is refused, while " id
// 1 " is returned with its spaces.
TEST_F(NodeApiProtocol, InfoNeedsAnAccountUuid) {
  service.script("info", ScriptedReply::json(account_json(" \t ")));
  auto blank = fetch_info(*client, endpoint, kKey);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(),
            app_error("NODE_API_MALFORMED_RESPONSE", "The Vesk account response is missing its account UUID",
                      json{{"action", "info"}}));

  service.script("info", ScriptedReply::json(account_json(" id 1 ")));
  auto account = fetch_info(*client, endpoint, kKey);
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ(account->uuid, " id 1 ");
  EXPECT_EQ(account->traffic.total, 2u);
}

TEST_F(NodeApiProtocol, ActionUrlIsTrimmedAndNeverEmpty) {
  struct UrlCase {
    std::string url;
    // Empty when the call must be refused.
    std::optional<std::string> returned;
  };
  // The last row shows that the text is not checked to be a URL; only an empty result after
  // trimming is an error.
  for (const auto& c :
       {UrlCase{" \n ", std::nullopt}, UrlCase{"  https://pay.example/p?a=1\t", "https://pay.example/p?a=1"},
        UrlCase{"no url at all", "no url at all"}}) {
    SCOPED_TRACE(c.url);
    service.script("get_activate_url", ScriptedReply::json(json{{"url", c.url}}.dump()));
    auto result = request_action_url(*client, endpoint, "get_activate_url", kKey);
    if (c.returned) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.returned);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(),
                app_error("NODE_API_MALFORMED_RESPONSE", "The Vesk account service returned an empty URL",
                          json{{"action", "get_activate_url"}}));
    }
  }
}

// A missing "cores" and an empty one are the same fault. It has its own code and no details,
// unlike the malformed replies above.
TEST_F(NodeApiProtocol, CoreTargetsMustHoldAnEntry) {
  for (const char* body : {"{}", R"({"cores":{}})"}) {
    SCOPED_TRACE(body);
    service.script("get_mihomo_core_url", ScriptedReply::json(body));
    auto result = fetch_mihomo_core_targets(*client, endpoint, kKey);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              app_error("MIHOMO_CORE_RESPONSE_EMPTY", "The account service returned no mihomo core targets"));
  }
  service.script("get_mihomo_core_url",
                 ScriptedReply::json(R"({"cores":{"linux-x64":{"url":"https://d/c","sha256":"ab","size":3}}})"));
  auto targets = fetch_mihomo_core_targets(*client, endpoint, kKey);
  ASSERT_TRUE(targets.ok()) << targets.error();
  // Asserted before at(), which throws for a key that is not there.
  ASSERT_EQ(targets->cores.count("linux-x64"), 1u);
  EXPECT_EQ(targets->cores.at("linux-x64").size, 3u);
}

// ---- the fake itself -------------------------------------------------------

TEST(FakeAccountService, ServesACoreDownload) {
  TempDir dir;
  FakeAccountService service(dir.path());
  ScriptedReply core;
  // Neither JSON nor short, and sent chunked, so the comparison below shows that a plain download
  // passes through byte for byte. The status is left unset and must arrive as 200.
  core.body = std::string(100000, '\x7f');
  core.chunked = true;
  service.serve("/core.gz", core);
  auto client = http::Client::create(http::ClientOptions{.extra_ca_file = service.tls().ca_file});
  ASSERT_TRUE(client.ok());
  http::Request request;
  request.url = service.url("/core.gz");
  request.timeout = 10s;
  auto response = (*client)->send(request);
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, core.body);
}

}  // namespace
}  // namespace vesk::nodeapi
