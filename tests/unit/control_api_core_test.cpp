/*
 * Drives the control client against a fake core that serves a configuration rendered and written
 * by the application's own code. Before each test the fixture renders three nodes, writes the
 * file, starts the core on it and waits until it answers. The tests then send requests through the
 * client and compare its results with what the core itself reports. Knobs set on the core force
 * delays, totals and failing statuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "constants.hpp"
#include "control_api/control_api.hpp"
#include "fake_proxy_core.hpp"
#include "json/record.hpp"
#include "mihomo_config/document.hpp"
#include "mihomo_config/files.hpp"
#include "ports.hpp"
#include "temp_dir.hpp"

namespace vesk::control_api {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Goes through the JSON reader rather than filling the fields by hand, so the node is one the
// reader accepts. If the read fails, the failure is recorded and a default node returned, as a
// helper with a return value cannot use ASSERT.
nodeapi::NodeDto node(std::int64_t id, std::string name) {
  json text{{"node_id", id},        {"node_name", std::move(name)},
            {"node_type", "vless"}, {"connect_add", "h.example"},
            {"node_port", 443},     {"tls", "tls"}};
  auto read = vesk::json::read<nodeapi::NodeDto>(text.dump());
  EXPECT_TRUE(read) << read.error();
  return read ? std::move(read).value() : nodeapi::NodeDto{};
}

// A rendered configuration, written as the application writes it, served by
// the fake core.
class ControlApiCoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prefer_unused_control_port(); }

  // Each step needs the one before it: the core is started on the written file, which needs the
  // rendered text. A failed ASSERT here makes gtest skip the test body, so tests can rely on a
  // ready core.
  void SetUp() override {
    auto made = http::Client::create();
    ASSERT_TRUE(made) << made.error();
    client_ = std::move(made).value();

    mihomo_config::AccountConfigInput input;
    input.account_uuid = "u-1";
    input.selected_node_name = "Узел 2";
    // The second name has spaces around it while the selected name has none. The node must still
    // be found and listed as "Узел 2", which the first test checks.
    auto text = mihomo_config::render_account_config({node(1, "Node 1"), node(2, " Узел 2 "), node(3, "a/b")}, input);
    ASSERT_TRUE(text) << text.error();
    auto written = mihomo_config::write_config_file(dir_.path(), mihomo_config::ACTIVE_CONFIG_FILE, *text);
    ASSERT_TRUE(written) << written.error();
    core_.start(dir_.path(), *written);
    ASSERT_TRUE(core_.wait_ready(10s)) << core_.stderr_text();
  }

  // Declared before the core, so it is destroyed after it and the directory outlives the core that
  // was started on it.
  testing::TempDir dir_;
  testing::FakeProxyCore core_;
  std::shared_ptr<http::Client> client_;
};

TEST_F(ControlApiCoreTest, SelectsMembersOfTheRenderedGroups) {
  EXPECT_TRUE(control_api_version_reachable(*client_));
  // The rendered order puts the selected node first.
  EXPECT_EQ(core_.current("PROXY"), "Узел 2");
  EXPECT_EQ(core_.current("FINAL"), "DIRECT");

  // The order matters: "Node 1" comes last for PROXY, and the refused selection further down must
  // leave it in place. "a/b" shows that a slash in a member name does no harm.
  for (const auto& [group, member] : std::vector<std::pair<std::string, std::string>>{
           {"PROXY", "a/b"}, {"PROXY", "AUTO"}, {"FINAL", "PROXY"}, {"PROXY", "Node 1"}}) {
    auto selected = select_proxy(*client_, group, member);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(core_.current(group), member);
  }

  // An unknown member of a known group gives 400, while an unknown group gives 404 below. Both
  // must come back as errors that carry the core's status.
  auto missing = select_proxy(*client_, "PROXY", "Node 9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "MIHOMO_SELECTOR_RESPONSE_ERROR");
  EXPECT_EQ((*missing.error().details)["status"], 400);
  EXPECT_EQ((*missing.error().details)["outbound"], "Node 9");
  EXPECT_NE((*missing.error().details)["body"].get<std::string>().find("proxy not exist"), std::string::npos);
  EXPECT_EQ(core_.current("PROXY"), "Node 1");

  auto no_group = select_proxy(*client_, "NOPE", "Node 1");
  ASSERT_FALSE(no_group);
  EXPECT_EQ((*no_group.error().details)["status"], 404);
}

TEST_F(ControlApiCoreTest, LatencyAndTrafficComeFromTheCore) {
  // Nodes without an entry answer with 50, and -1 makes a node fail its test. So "a/b" is absent
  // from the expected result, while "Узел 2" and AUTO show 50.
  core_.set_knobs({{"delays", {{"Node 1", 120}, {"a/b", -1}}}, {"uploadTotal", 10}, {"downloadTotal", 20}});
  auto delays = test_group_delay(*client_, "PROXY", mihomo_config::CONNECTIVITY_CHECK_URL);
  ASSERT_TRUE(delays) << delays.error();
  EXPECT_EQ(*delays, (json{{"Node 1", 120}, {"Узел 2", 50}, {"AUTO", 50}}));

  auto traffic = get_traffic(*client_);
  ASSERT_TRUE(traffic) << traffic.error();
  EXPECT_EQ(*traffic, (Traffic{10, 20}));
}

TEST_F(ControlApiCoreTest, TheCoreRefusesAnyOtherSecretAndForcedFailuresShow) {
  // A 401 still counts as a completed fetch: this call hands back whatever status arrived, and
  // judging it is left to the calls built on top.
  auto wrong = fetch_control_endpoint_with_secret(*client_, "GET", "/version", std::nullopt, 1500, "not-the-secret");
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong->head.status, 401);

  core_.set_knobs({{"status", {{"GET /version", 500}, {"GET /connections", 503}}}});
  EXPECT_FALSE(control_api_version_reachable(*client_));
  auto traffic = get_traffic(*client_);
  ASSERT_FALSE(traffic);
  EXPECT_EQ(traffic.error().code, "MIHOMO_TRAFFIC_RESPONSE_ERROR");

  // With the core gone the code changes from a response error to an unreachable one, so callers
  // can tell a refusing core from an absent one.
  core_.terminate();
  auto gone = get_traffic(*client_);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "MIHOMO_CONTROL_UNREACHABLE");
}

}  // namespace
}  // namespace vesk::control_api
