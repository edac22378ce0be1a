/*
 * Follows a call from the page's raw argument text to its reply: reading the arguments, finding
 * the channel, reading the payload, running the handler and wrapping the result. Tests enter at
 * different depths, through route_command, read_invoke_arguments, handle_invoke, dispatch or
 * parse_payload, so a failure points to one stage. A call whose channel can be read gets an
 * envelope even on error, while one without a readable channel is rejected outright. Most tests
 * build a fresh TestApp, and the tray test swaps in a scripted channel table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/commands.hpp"
#include "ipc.hpp"
#include "printable.hpp"
#include "test_app.hpp"

namespace vesk::commands {
namespace {

using testing::TestApp;

// Takes the payload as JSON text. Text that does not parse marks the test as failed and goes on
// with a default value, so the failed result is never dereferenced.
state::IpcInvokeRequest request(const std::string& channel, const std::string& payload = "null") {
  auto p = json::parse(payload);
  EXPECT_TRUE(p) << payload;
  return state::IpcInvokeRequest{channel, p ? *p : json::Value()};
}

// The comparison covers order as well as spelling, so a new channel has to be added here at the
// same position as in the table.
TEST(Dispatch, NamesAllChannelsExactly) {
  std::vector<std::string> names;
  for (const auto& c : channels()) names.emplace_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"vpn:start",
                                             "vpn:stop",
                                             "vpn:toggle",
                                             "vpn:getStatus",
                                             "vpn:getTraffic",
                                             "runtime:ensure",
                                             "selection:get",
                                             "selection:set",
                                             "node:list",
                                             "node:refresh",
                                             "node:testDelay",
                                             "account:getInfo",
                                             "account:activate",
                                             "account:reset",
                                             "account:getBuyProUrl",
                                             "account:getResetUrl",
                                             "account:getActivateUrl",
                                             "key:get",
                                             "key:replace",
                                             "key:requestNew",
                                             "settings:get",
                                             "settings:set"}));
}

// The near misses differ from real channels only by case, a trailing space or a newline, so any
// trimming or case folding in the lookup would fail here. The error carries the channel unchanged.
TEST(Dispatch, UnknownChannelsAnswerWithTheTextAsSent) {
  TestApp a;
  for (const std::string channel : {"VPN:START", "vpn:start ", "", "nope", "settings:get\n"}) {
    auto r = handle_invoke(*a.app, request(channel, R"({"x": 1})"));
    ASSERT_FALSE(r) << channel;
    EXPECT_EQ(r.error(), app_error("UNKNOWN_IPC_CHANNEL", "The requested IPC channel is not implemented",
                                   nlohmann::json{{"channel", channel}}));
  }
}

struct PayloadCase {
  std::string channel;
  std::string payload;
  std::string message;  // expected INVALID_IPC_PAYLOAD message
  std::string reason;   // a part of "reason"; empty: no reason at all
};

// GoogleTest finds this through the namespace of PayloadCase; without it, a failing case would be
// shown as a dump of raw bytes.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.channel << " " << testing::printable(c.payload); }

class PayloadRejected : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadRejected, WithChannelAndReason) {
  TestApp a;
  const auto& c = GetParam();
  auto r = handle_invoke(*a.app, request(c.channel, c.payload));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "INVALID_IPC_PAYLOAD");
  EXPECT_EQ(r.error().message, c.message);
  const auto& details = *r.error().details;
  EXPECT_EQ(details["channel"], c.channel);
  // One entry means that only "channel" is present.
  if (c.reason.empty()) {
    EXPECT_EQ(details.size(), 1u);
  } else {
    EXPECT_NE(details["reason"].get<std::string>().find(c.reason), std::string::npos) << details.dump();
    // In text that starts with {"channel" the brace is at index 0 and the key's opening quote at
    // index 1.
    EXPECT_EQ(details.dump().find("\"channel\""), 1u);  // "channel" before "reason"
  }
}

// Used when the payload does not fit its record. A selection that fits but names neither mode nor
// node gets a message of its own, with no reason.
constexpr const char* INVALID = "The IPC payload is invalid";
// An array must hold a value for every field, even a null one: for a selection, one element is too
// few and three are too many, while ["smart", null] is accepted in the next test. In object form a
// field may be left out, and null counts as left out.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, PayloadRejected,
    ::testing::Values(
        PayloadCase{"selection:set", "null", INVALID, "invalid type: null, expected struct SelectionPayload"},
        PayloadCase{"selection:set", "{}", "A mode or node identifier is required", ""},
        PayloadCase{"selection:set", R"({"mode": null, "nodeId": null})", "A mode or node identifier is required", ""},
        PayloadCase{"selection:set", R"({"mode": "fast"})", INVALID, "unknown variant `fast`"},
        PayloadCase{"selection:set", R"(["smart"])", INVALID,
                    "invalid length 1, expected struct SelectionPayload with 2 elements"},
        PayloadCase{"selection:set", R"(["smart", null, 1])", INVALID, "invalid length 3"},
        PayloadCase{"settings:set", "null", INVALID, "expected struct UserSettings"},
        PayloadCase{"settings:set", R"({"closeToTray": "yes"})", INVALID, "expected a boolean"},
        PayloadCase{"settings:set", R"(["split"])", INVALID,
                    "invalid length 1, expected struct UserSettings with 7 elements"}));

// An empty string counts as a given identifier, unlike null, so the request passes the check for a
// missing mode or node and fails one step later.
TEST(Dispatch, SelectionPreCheckLetsAnEmptyNodeThrough) {
  TestApp a;
  // The empty node reaches the node check (no node data here); a mode alone is stored.
  auto empty_node = handle_invoke(*a.app, request("selection:set", R"({"nodeId": ""})"));
  ASSERT_FALSE(empty_node);
  EXPECT_EQ(empty_node.error().code, "NODE_DATA_NOT_READY");
  auto mode_only = handle_invoke(*a.app, request("selection:set", R"(["smart", null])"));
  ASSERT_TRUE(mode_only) << mode_only.error();
  EXPECT_EQ((*mode_only)["mode"], "smart");
}

// The channel argument only labels the error; the record type alone decides how the payload is
// read. Here KeyPayload is read under two channel names, and the last error reports the one passed
// in.
TEST(Dispatch, PayloadRecordsReadBothForms) {
  auto key = parse_payload<KeyPayload>(*json::parse(R"(["k-1"])"), "key:replace");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key, "k-1");
  auto missing = parse_payload<KeyPayload>(*json::parse("{}"), "key:replace");
  ASSERT_FALSE(missing);
  EXPECT_NE((*missing.error().details)["reason"].get<std::string>().find("missing field `key`"), std::string::npos);
  auto number = parse_payload<KeyPayload>(*json::parse(R"({"key": 5})"), "account:reset");
  ASSERT_FALSE(number);
  EXPECT_EQ((*number.error().details)["channel"], "account:reset");
  EXPECT_NE((*number.error().details)["reason"].get<std::string>().find("expected a string"), std::string::npos);
}

// A table whose handlers succeed or fail on request, to check the rule
// around them.
std::atomic<bool> handler_fails{false};
// Ignores its arguments; handler_fails alone decides the result. The flag outlives a test, so a
// test sets it before the first dispatch.
Result<nlohmann::json> scripted(App&, http::Client&, const json::Value&) {
  if (handler_fails) return app_error("X", "failed");
  return nlohmann::json{{"state", "connected"}};
}
// Both rows share one handler, so a difference in tray refreshes can come only from the flag in
// the third field.
const Channel TABLE[] = {{"vpn:start", scripted, true}, {"vpn:getStatus", scripted, false}};

// The refresh count runs 1, 1, 2, 2: a start adds one, a status query none, a start whose refresh
// fails still counts as an attempt, and a failed start adds none.
TEST(Dispatch, OnlyASuccessfulStartStopOrToggleRefreshesTheTrayOnce) {
  TestApp a;
  handler_fails = false;
  ASSERT_TRUE(dispatch(TABLE, *a.app, request("vpn:start")));
  EXPECT_EQ(a.tray->refreshes.load(), 1);
  ASSERT_TRUE(dispatch(TABLE, *a.app, request("vpn:getStatus")));
  EXPECT_EQ(a.tray->refreshes.load(), 1);
  a.tray->fail_refresh = true;
  auto still = dispatch(TABLE, *a.app, request("vpn:start"));
  ASSERT_TRUE(still);  // a failed refresh leaves the success
  EXPECT_EQ(*still, nlohmann::json({{"state", "connected"}}));
  EXPECT_EQ(a.tray->refreshes.load(), 2);
  handler_fails = true;
  EXPECT_FALSE(dispatch(TABLE, *a.app, request("vpn:start")));
  EXPECT_EQ(a.tray->refreshes.load(), 2);
  // The steps above prove the rule on the scripted table; this loop checks that the real table
  // sets the flag for these three channels.
  for (const char* name : {"vpn:start", "vpn:stop", "vpn:toggle"}) {
    bool refreshes = false;
    for (const auto& c : channels()) refreshes |= c.name == name && c.refresh_tray_after_success;
    EXPECT_TRUE(refreshes) << name;
  }
}

// Only the shape is checked at this stage: a number passes as payload, but a channel that is not a
// string fails, as does a request array of three elements.
TEST(Ipc, ReadsTheCallArgumentsOrRejectsWithoutEnvelope) {
  auto ok = read_invoke_arguments(R"({"request": {"channel": "vpn:getStatus", "payload": 5}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->channel, "vpn:getStatus");
  auto array_request = read_invoke_arguments(R"({"request": ["vpn:getStatus", 5]})");
  ASSERT_TRUE(array_request);
  EXPECT_EQ(array_request->channel, "vpn:getStatus");
  for (const char* bad : {R"({})", R"({"request": {"channel": 1}})", R"({"request": ["a", 1, 2]})", "[]", "x",
                          // The argument itself is an object: an array in its place has no member "request".
                          R"([{"channel": "vpn:getStatus"}])", R"([["vpn:getStatus"]])"}) {
    auto r = read_invoke_arguments(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("ipc_invoke"), std::string::npos) << r.error();
  }
  EXPECT_EQ(read_invoke_arguments(R"([{"channel": "vpn:getStatus"}])").error(),
            "invalid args `request` for command `ipc_invoke`: InvokeArguments: invalid type: sequence, expected "
            "struct InvokeArguments at line 1 column 1");
}

// A request the reader cannot read whole is answered at once: with the
// envelope of an unreadable payload when its channel can still be read, else
// with the shell's rejection.
TEST(Ipc, ARequestNestedTooDeepIsAnsweredAsAnUnreadablePayload) {
  TestApp a;
  // The brackets balance, so the text is well-formed JSON and depth is the only reason to refuse
  // it.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  // The callback writes to a local variable, so it has to run before route_command returns. If no
  // answer came, the fallback "none" stands in and the empty optional is not dereferenced.
  auto answer = [&](const std::string& args) {
    std::optional<Expected<std::string, std::string>> got;
    EXPECT_TRUE(route_command(*a.app, "ipc_invoke", args, [&](Expected<std::string, std::string> r) { got = r; }));
    EXPECT_TRUE(got.has_value()) << "answered later or never: " << args.substr(0, 80);
    return got.value_or(Expected<std::string, std::string>(unexpected(std::string("none"))));
  };
  auto enveloped = answer(R"({"request": {"channel": "settings:set", "payload": )" + deep + "}}");
  ASSERT_TRUE(enveloped) << enveloped.error();
  // The outer result is a success although "ok" is false, since the error travels inside the
  // envelope. Counted over the whole argument text, 51 characters come before the nesting, so
  // column 178 is the 127th opening bracket.
  EXPECT_EQ(*enveloped,
            R"({"ok":false,"data":null,"error":{"code":"INVALID_IPC_PAYLOAD","message":"The IPC payload is invalid",)"
            R"("details":{"channel":"settings:set","reason":"recursion limit exceeded at line 1 column 178"}}})");
  // No channel can be recovered from these: it is a number, the request is an array, or there is
  // no request at all.
  for (const std::string& args : {R"({"request": {"channel": 5, "payload": )" + deep + "}}",
                                  R"({"request": ["settings:set", )" + deep + "]}", R"({"other": )" + deep + "}"}) {
    auto rejected = answer(args);
    ASSERT_FALSE(rejected) << args.substr(0, 60);
    EXPECT_EQ(rejected.error().rfind("invalid args `request` for command `ipc_invoke`: ", 0), 0u) << rejected.error();
  }
}

// Sends 200 calls without waiting in between, then matches each reply to its call by index. Every
// third call, 67 in all, reads the settings; the other 133 name a channel of their own.
TEST(Ipc, ManyCallsInFlightEachGetTheirOwnEnvelope) {
  constexpr int calls = 200;
  std::mutex mutex;
  std::condition_variable cv;
  std::map<int, std::string> replies;
  TestApp a;  // after what its tasks use, so its tasks are joined first
  for (int i = 0; i < calls; ++i) {
    // Alternate channels so calls take different paths and finish in any order.
    std::string channel = i % 3 == 0 ? "settings:get" : "unknown-" + std::to_string(i);
    std::string args = nlohmann::json{{"request", {{"channel", channel}, {"payload", i}}}}.dump();
    // The index is captured by value because the loop changes it before a late reply arrives; the
    // map, mutex and condition variable are shared by reference.
    ASSERT_TRUE(route_command(*a.app, "ipc_invoke", args, [&, i](Expected<std::string, std::string> reply) {
      std::lock_guard lock(mutex);
      replies[i] = reply ? *reply : "rejected: " + reply.error();
      cv.notify_all();
    }));
  }
  // Declared after the app, so it is released before the app's destructor joins tasks that may
  // still need the mutex.
  std::unique_lock lock(mutex);
  // The predicate is tested before the first wait, so replies that all arrived earlier are not
  // missed.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return replies.size() == calls; }));
  for (int i = 0; i < calls; ++i) {
    auto envelope = nlohmann::json::parse(replies[i]);
    if (i % 3 == 0) {
      EXPECT_EQ(envelope["ok"], true) << replies[i];
      EXPECT_EQ(envelope["data"]["theme"], "system");
    } else {
      // Call 4 must get back "unknown-4"; a reply handed to the wrong callback would carry another
      // number.
      EXPECT_EQ(envelope["error"]["details"]["channel"], "unknown-" + std::to_string(i));
      EXPECT_TRUE(envelope["data"].is_null());
    }
  }
  // A command of another name is not taken, even when it begins with the known one; the false
  // result tells the caller so.
  EXPECT_FALSE(route_command(*a.app, "ipc_invoke2", "{}", [](auto) {}));
}

}  // namespace
}  // namespace vesk::commands
