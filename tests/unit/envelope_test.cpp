#include <gtest/gtest.h>

#include "json/record.hpp"
#include "printable.hpp"
#include "state/ipc.hpp"

namespace vesk::state {
namespace {

std::string text_of(const IpcResponse& r) {
  auto t = to_text(r);
  EXPECT_TRUE(t);
  return t ? *t : std::string();
}

TEST(Envelope, SuccessKeepsAllThreeKeysAndSortedData) {
  EXPECT_EQ(text_of(IpcResponse::success(nullptr)), R"({"ok":true,"data":null,"error":null})");
  nlohmann::json status = {{"state", "connected"}, {"detail", nullptr}, {"connectedAtMs", 1}};
  EXPECT_EQ(text_of(IpcResponse::success(status)),
            R"({"ok":true,"data":{"connectedAtMs":1,"detail":null,"state":"connected"},"error":null})");
}

TEST(Envelope, FailureCarriesTheErrorAndLeavesOutAbsentDetails) {
  EXPECT_EQ(text_of(IpcResponse::failure(app_error("KEY_MISSING", "No account key is stored"))),
            R"({"ok":false,"data":null,"error":{"code":"KEY_MISSING","message":"No account key is stored"}})");
  auto err = app_error("UNKNOWN_IPC_CHANNEL", "The requested IPC channel is not implemented",
                       nlohmann::json{{"reason", "r"}, {"channel", "x"}});
  EXPECT_EQ(text_of(IpcResponse::failure(err)),
            R"({"ok":false,"data":null,"error":{"code":"UNKNOWN_IPC_CHANNEL","message":"The requested IPC channel )"
            R"(is not implemented","details":{"channel":"x","reason":"r"}}})");
}

TEST(Envelope, DebugRenderingNamesTheRecord) {
  EXPECT_EQ(debug_string(app_error("A_B", "It \"failed\"")),
            R"(AppError { code: "A_B", message: "It \"failed\"", details: none })");
  EXPECT_EQ(debug_string(app_error("A", "m", nlohmann::json{{"path", "/x"}})),
            R"(AppError { code: "A", message: "m", details: {"path":"/x"} })");
}

struct RequestCase {
  std::string text;
  bool ok;
  std::string channel;
  std::string payload;  // payload as plain JSON text
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << testing::printable(c.text); }

class InvokeRequestReading : public ::testing::TestWithParam<RequestCase> {};

TEST_P(InvokeRequestReading, FollowsTheRequestRules) {
  const auto& c = GetParam();
  auto r = json::read<IpcInvokeRequest>(c.text);
  ASSERT_EQ(r.ok(), c.ok) << c.text << (r ? "" : r.error());
  if (!c.ok) return;
  EXPECT_EQ(r->channel, c.channel);
  EXPECT_EQ(r->payload.to_nlohmann().dump(), c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Envelope, InvokeRequestReading,
    ::testing::Values(RequestCase{R"({"channel": "vpn:getStatus"})", true, "vpn:getStatus", "null"},
                      RequestCase{R"({"channel": "", "payload": {"a": 1}, "extra": 2})", true, "", R"({"a":1})"},
                      RequestCase{R"(["vpn:getStatus"])", true, "vpn:getStatus", "null"},
                      RequestCase{R"(["key:replace", {"key": "k"}])", true, "key:replace", R"({"key":"k"})"},
                      RequestCase{R"([])", false, "", ""}, RequestCase{R"(["a", null, 3])", false, "", ""},
                      RequestCase{R"({"channel": 5})", false, "", ""}, RequestCase{R"({"payload": 1})", false, "", ""},
                      RequestCase{R"("vpn:getStatus")", false, "", ""}));

}  // namespace
}  // namespace vesk::state
