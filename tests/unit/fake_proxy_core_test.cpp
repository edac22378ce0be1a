// The fake proxy core that control-API tests run against: its configuration
// checks, authorization, selection state, percent-decoded group names, knobs
// and the way it ends.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "fake_proxy_core.hpp"
#include "ports.hpp"
#include "temp_dir.hpp"

namespace vesk::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kReady = 10s;

// A secret that needs escaping in YAML and is compared byte for byte.
const std::string kSecret = "s3\"cr\\et:#x";

class FakeProxyCoreTest : public ::testing::Test {
 protected:
  std::filesystem::path write_config(const std::string& yaml) {
    const auto file = dir_.path() / "config.yaml";
    write_text(file, yaml);
    return file;
  }

  // Starts the fake on `yaml` and waits until it serves.
  void serve(const std::string& yaml, const std::optional<json>& knobs = std::nullopt) {
    core_.start(dir_.path(), write_config(yaml), knobs);
    ASSERT_TRUE(core_.wait_ready(kReady)) << core_.stderr_text();
  }

  httplib::Result get(const std::string& path) { return client().Get(path, {{"Authorization", "Bearer " + kSecret}}); }

  httplib::Result put(const std::string& path, const std::string& body) {
    return client().Put(path, {{"Authorization", "Bearer " + kSecret}}, body, "application/json");
  }

  // Paths go out byte for byte, as the test wrote them.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_url_encode(false);
    c.set_read_timeout(5s);
    return c;
  }

  static int exit_code(std::optional<int> status) {
    if (!status || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
  }

  TempDir dir_;
  int port_ = unused_port();
  FakeProxyCore core_;
};

TEST_F(FakeProxyCoreTest, AnswersOnlyRequestsCarryingTheSecret) {
  serve(FakeProxyCore::minimal_config(port_, kSecret));

  struct Case {
    const char* label;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> refused = {
      {"none", std::nullopt},
      {"wrong secret", "Bearer wrong"},
      {"lower-case scheme", "bearer " + kSecret},
      {"secret and more", "Bearer " + kSecret + "x"},
      {"part of the secret", "Bearer " + kSecret.substr(0, kSecret.size() - 1)},
      {"two spaces", "Bearer  " + kSecret},
      {"secret only", kSecret},
  };
  for (const auto& c : refused) {
    httplib::Headers headers;
    if (c.authorization) headers.emplace("Authorization", *c.authorization);
    auto res = client().Get("/version", headers);
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, 401) << c.label;
    EXPECT_EQ(json::parse(res->body), json({{"message", "Unauthorized"}})) << c.label;
  }

  auto res = get("/version");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(res->body), json({{"meta", true}, {"version", "fake"}}));
}

TEST_F(FakeProxyCoreTest, SelectionChangesTheGroupAndRefusesWhatTheCoreRefuses) {
  serve(FakeProxyCore::minimal_config(port_, kSecret));

  auto before = get("/proxies/AUTO");
  ASSERT_TRUE(before);
  EXPECT_EQ(json::parse(before->body),
            json({{"name", "AUTO"}, {"type", "URLTest"}, {"now", "A"}, {"all", {"A", "B"}}}));

  auto selected = put("/proxies/PROXY", R"({"name":"AUTO"})");
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->status, 204);
  EXPECT_EQ(core_.current("PROXY"), "AUTO");
  EXPECT_EQ(core_.current("FINAL"), "DIRECT");

  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* message;
  };
  const std::vector<Case> refused = {
      {"/proxies/AUTO", R"({"name":"A"})", 400, "Must be a Selector"},
      {"/proxies/A", R"({"name":"A"})", 400, "Must be a Selector"},
      {"/proxies/NOPE", R"({"name":"A"})", 404, "Resource not found"},
      {"/proxies/PROXY", "not json", 400, "Body invalid"},
      {"/proxies/PROXY", R"({"name":5})", 400, "Body invalid"},
      {"/proxies/PROXY", R"(["A"])", 400, "Body invalid"},
      {"/proxies/PROXY", R"({"name":"DIRECT"})", 400, "Selector update error: proxy not exist"},
      {"/proxies/PROXY", R"({"name":"a"})", 400, "Selector update error: proxy not exist"},
  };
  for (const auto& c : refused) {
    auto res = put(c.path, c.body);
    ASSERT_TRUE(res) << c.path << " " << c.body;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(json::parse(res->body), json({{"message", c.message}})) << c.path << " " << c.body;
  }
  EXPECT_EQ(core_.current("PROXY"), "AUTO");

  for (const char* path : {"/proxies/NOPE", "/proxies", "/proxies/PROXY/extra", "/nothing"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(FakeProxyCoreTest, GroupNamesArePercentDecodedExactlyOnce) {
  const std::vector<std::string> names = {"My Group", "a/b", "Прокси 🚀", "100%"};
  std::vector<FakeCoreGroup> groups;
  for (const auto& name : names) groups.push_back({name, "select", {"A", "B"}});
  serve(FakeProxyCore::config_yaml("127.0.0.1:" + std::to_string(port_), kSecret, {"A", "B"}, groups));

  for (const auto& name : names) {
    const std::string encoded = FakeProxyCore::encode_segment(name);
    auto res = put("/proxies/" + encoded, R"({"name":"B"})");
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 204) << name;
    EXPECT_EQ(core_.current(name), "B") << name;
    auto delay = get("/group/" + encoded + "/delay?url=http%3A%2F%2F127.0.0.1%2F&timeout=1000");
    ASSERT_TRUE(delay) << name;
    EXPECT_EQ(delay->status, 200) << name;
  }
  // Not encoded, encoded twice, or "+" taken for a space: none of them names a group.
  for (const char* path :
       {"/proxies/a/b", "/proxies/a%252Fb", "/proxies/My+Group", "/proxies/100%25%25", "/proxies/100%"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_NE(res->status, 200) << path;
  }
}

TEST_F(FakeProxyCoreTest, DelaysComeFromKnobsAndTimedOutMembersAreLeftOut) {
  serve(FakeProxyCore::minimal_config(port_, kSecret), json{{"delays", {{"A", 120}, {"B", -1}}}});

  auto res = get("/group/PROXY/delay?url=http%3A%2F%2F127.0.0.1%2F&timeout=1000");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body), json({{"A", 120}, {"AUTO", 50}}));

  struct Case {
    const char* path;
    int status;
  };
  const std::vector<Case> refused = {
      {"/group/NOPE/delay?url=u&timeout=1000", 404},
      {"/group/PROXY/delay?timeout=1000", 400},
      {"/group/PROXY/delay?url=u", 400},
      {"/group/PROXY/delay?url=u&timeout=soon", 400},
  };
  for (const auto& c : refused) {
    auto refusal = get(c.path);
    ASSERT_TRUE(refusal) << c.path;
    EXPECT_EQ(refusal->status, c.status) << c.path;
  }
}

TEST_F(FakeProxyCoreTest, RefusesBrokenConfigurationsWithExitCode2) {
  const std::string controller = "127.0.0.1:" + std::to_string(port_);
  const std::vector<FakeCoreGroup> fine = {{"PROXY", "select", {"A", "DIRECT"}}};
  struct Case {
    const char* label;
    std::string yaml;
  };
  const std::vector<Case> cases = {
      {"duplicate proxy", FakeProxyCore::config_yaml(controller, kSecret, {"A", "A"}, fine)},
      {"group named like a proxy",
       FakeProxyCore::config_yaml(controller, kSecret, {"A"}, {{"A", "select", {"DIRECT"}}})},
      {"group named like a built-in",
       FakeProxyCore::config_yaml(controller, kSecret, {"A"}, {{"GLOBAL", "select", {"A"}}})},
      {"unknown member", FakeProxyCore::config_yaml(controller, kSecret, {"A"}, {{"PROXY", "select", {"A", "B"}}})},
      {"member differs in case",
       FakeProxyCore::config_yaml(controller, kSecret, {"A"}, {{"PROXY", "select", {"direct"}}})},
      {"group loop",
       FakeProxyCore::config_yaml(controller, kSecret, {"A"}, {{"X", "select", {"Y"}}, {"Y", "select", {"X"}}})},
      {"no proxies", FakeProxyCore::config_yaml(controller, kSecret, {}, {})},
      {"all interfaces", FakeProxyCore::config_yaml("0.0.0.0:" + std::to_string(port_), kSecret, {"A"}, fine)},
      {"host name", FakeProxyCore::config_yaml("localhost:" + std::to_string(port_), kSecret, {"A"}, fine)},
      {"port only", FakeProxyCore::config_yaml(":" + std::to_string(port_), kSecret, {"A"}, fine)},
      {"port 0", FakeProxyCore::config_yaml("127.0.0.1:0", kSecret, {"A"}, fine)},
      {"no controller", "\"proxies\":\n  - \"name\": \"A\"\n"},
      {"not YAML", "\"proxies\": [\n"},
  };
  for (const auto& c : cases) {
    core_.start(dir_.path(), write_config(c.yaml));
    EXPECT_EQ(exit_code(core_.wait_exit(kReady)), 2) << c.label << "\n" << c.yaml;
  }
  // One line per refusal.
  const std::string log = core_.stderr_text();
  EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), cases.size()) << log;

  core_.start(dir_.path(), write_config(FakeProxyCore::config_yaml(controller, kSecret, {"A"}, fine)));
  EXPECT_TRUE(core_.wait_ready(kReady)) << core_.stderr_text();
}

TEST_F(FakeProxyCoreTest, RequestKnobsAreReadAgainOnEveryRequest) {
  serve(FakeProxyCore::minimal_config(port_, kSecret));

  core_.set_knobs({{"status", {{"GET /version", 503}}}});
  auto forced = get("/version");
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->status, 503);
  EXPECT_EQ(json::parse(forced->body), json({{"message", "forced"}}));
  auto untouched = get("/connections");
  ASSERT_TRUE(untouched);
  EXPECT_EQ(json::parse(untouched->body),
            json({{"downloadTotal", 0}, {"uploadTotal", 0}, {"connections", json::array()}, {"memory", 0}}));

  core_.set_knobs({{"body", {{"GET /connections", "{\"downloadTotal\":"}}},
                   {"status", {{"PUT /proxies", 500}}},
                   {"uploadTotal", 1.5},
                   {"downloadTotal", -1}});
  auto restored = get("/version");
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->status, 200);
  auto malformed = get("/connections");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, 200);
  EXPECT_EQ(malformed->body, "{\"downloadTotal\":");
  auto failed = put("/proxies/PROXY", R"({"name":"B"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(core_.current("PROXY"), "A");  // a forced failure changes nothing

  core_.set_knobs({{"uploadTotal", 1.5}, {"downloadTotal", -1}});
  auto totals = get("/connections");
  ASSERT_TRUE(totals);
  const json reply = json::parse(totals->body);
  EXPECT_EQ(reply["uploadTotal"], 1.5);
  EXPECT_EQ(reply["downloadTotal"], -1);
}

TEST_F(FakeProxyCoreTest, EndsWithStatus0OnSigtermAndSigint) {
  for (const int signal : {SIGTERM, SIGINT}) {
    serve(FakeProxyCore::minimal_config(port_, kSecret));
    ASSERT_EQ(::kill(core_.pid(), signal), 0);
    EXPECT_EQ(exit_code(core_.wait_exit(kReady)), 0) << strsignal(signal);
  }
  serve(FakeProxyCore::minimal_config(port_, kSecret));
  EXPECT_EQ(exit_code(core_.terminate()), 0);
  EXPECT_FALSE(core_.running());
}

TEST_F(FakeProxyCoreTest, ExitsWith1WhenItsPortIsTaken) {
  serve(FakeProxyCore::minimal_config(port_, kSecret));
  TempDir other_dir;
  FakeProxyCore second(other_dir.path(), write_config(FakeProxyCore::minimal_config(port_, kSecret)));
  // The first core answers on the port, with the same secret: not the second's readiness.
  EXPECT_FALSE(second.wait_ready(kReady));
  EXPECT_EQ(exit_code(second.wait_exit(kReady)), 1) << second.stderr_text();
  EXPECT_TRUE(core_.running());
}

TEST_F(FakeProxyCoreTest, ScriptedCrashesExitWithTheScriptedCode) {
  core_.start(dir_.path(), write_config(FakeProxyCore::minimal_config(port_, kSecret)),
              json{{"exitAfterMs", 100}, {"exitCode", 7}});
  EXPECT_EQ(exit_code(core_.wait_exit(kReady)), 7);

  serve(FakeProxyCore::minimal_config(port_, kSecret), json{{"abortOnRequest", "GET /connections"}});
  EXPECT_TRUE(get("/version"));
  core_.set_knobs({{"abortOnRequest", "GET /connections"}, {"exitCode", 9}});
  EXPECT_FALSE(get("/connections"));  // no reply at all
  EXPECT_EQ(exit_code(core_.wait_exit(kReady)), 9);
}

}  // namespace
}  // namespace vesk::testing
