// A connect's own overhead: from "vpn:toggle" to "connected", less the time
// the proxy core itself takes to start and answer. The core is the fake one,
// started by an in-memory privileged runtime; everything else (account and
// settings reads, the configuration render and write, the readiness probe,
// the selection of both groups over the control API, the final status read
// and its event) is the application's. It should stay under 50 ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "commands/vpn.hpp"
#include "constants.hpp"
#include "fake_runtime.hpp"
#include "fake_shell.hpp"
#include "json/record.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "test_app.hpp"
#include "test_environment.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time its starts spend launching the core and waiting for it.
class TimedRuntime final : public vesk::runtime::PrivilegedRuntime {
 public:
  explicit TimedRuntime(std::shared_ptr<vesk::testing::FakeRuntime> inner) : inner_(std::move(inner)) {}
  Clock::duration core_time{};

  vesk::Result<void> install(vesk::App& app, std::string_view sha256) override { return inner_->install(app, sha256); }
  vesk::Result<void> start(vesk::App& app) override {
    auto begin = Clock::now();
    auto started = inner_->start(app);
    if (started) inner_->core()->wait_ready(std::chrono::seconds(10));
    core_time += Clock::now() - begin;
    return started;
  }
  vesk::Result<void> stop(vesk::App& app) override { return inner_->stop(app); }
  vesk::Result<std::optional<vesk::state::VpnStatusSnapshot>> status(vesk::App& app) override {
    return inner_->status(app);
  }
  vesk::Result<void> run_privileged(vesk::App& app, std::string_view action) override {
    return inner_->run_privileged(app, action);
  }

 private:
  std::shared_ptr<vesk::testing::FakeRuntime> inner_;
};

void BM_ConnectOverhead(benchmark::State& state) {
  vesk::constants::ControlApiPort::prefer(0);
  vesk::testing::TestEnvironment t;
  auto fake = std::make_shared<vesk::testing::FakeRuntime>();
  fake->work_dir = t.data_dir / "mihomo";
  auto runtime = std::make_shared<TimedRuntime>(fake);
  vesk::Environment env = t.env;
  env.privileged_runtime = runtime;
  env.privileged_layout = vesk::runtime::PrivilegedLayout::under_root(t.root.path() / "sys");
  vesk::testing::put_placeholder_core(env);
  auto app = std::move(vesk::App::create(std::move(env), std::make_shared<vesk::testing::FakeShell>(),
                                         std::make_shared<vesk::testing::FakeTray>()))
                 .value();

  nlohmann::json nodes = nlohmann::json::array();
  for (int i = 1; i <= 200; ++i) {
    nodes.push_back({{"node_id", i},
                     {"node_name", "Node " + std::to_string(i)},
                     {"node_type", "vless"},
                     {"connect_add", "n.example"},
                     {"node_port", 443},
                     {"tls", "tls"}});
  }
  nlohmann::json account{
      {"uuid", "u-1"}, {"enable", 1}, {"traffic", {{"used", 0}, {"total", 0}, {"remaining", 0}}}, {"nodes", nodes}};
  auto me = vesk::json::read<vesk::nodeapi::MeResponse>(account.dump());
  (void)vesk::store::write_json(app->env(), vesk::store::ACCOUNT_CACHE_FILE, *me);
  vesk::settings::UserSettings settings;
  settings.selected_node_id = "100";
  (void)vesk::settings::save(app->env(), settings);

  auto& client = *app->state().http_client;
  for (auto _ : state) {
    runtime->core_time = {};
    auto begin = Clock::now();
    auto connected = vesk::commands::vpn::vpn_toggle(*app, client);
    auto total = Clock::now() - begin;
    if (!connected || (*connected)["state"] != "connected") {
      state.SkipWithError("the connect failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(total - runtime->core_time).count());
    (void)vesk::commands::vpn::vpn_toggle(*app, client);
  }
}
BENCHMARK(BM_ConnectOverhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
