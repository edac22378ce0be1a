// The native side of one "vpn:getTraffic", which the home screen asks for
// once a second while connected: the shell's reading of the bridge message,
// the application's reading of the request, the control API request to the
// core (its connection, the check that the core owns the listening socket,
// the reply) and the reading of the reply's totals, and the envelope. The
// core is the fake one on loopback, started by an in-memory privileged
// runtime; its reply lists `connections` open connections, as a browsing
// session makes the real core's reply long.
#include <benchmark/benchmark.h>

#include <time.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "commands/vpn.hpp"
#include "constants.hpp"
#include "control_api/control_api.hpp"
#include "fake_runtime.hpp"
#include "fake_shell.hpp"
#include "ipc.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "store.hpp"
#include "test_app.hpp"
#include "test_environment.hpp"

namespace {

// A reply of /connections as the core writes it, with `count` connections.
std::string connections_reply(int count) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back({{"id", "3f0c5b1e-1d2a-4c55-9a7e-" + std::to_string(100000000000 + i)},
                    {"metadata",
                     {{"network", "tcp"},
                      {"type", "Tun"},
                      {"sourceIP", "198.18.0.1"},
                      {"destinationIP", "142.250.74.46"},
                      {"sourcePort", std::to_string(40000 + i)},
                      {"destinationPort", "443"},
                      {"host", "www.example.com"},
                      {"dnsMode", "fake-ip"},
                      {"process", ""},
                      {"processPath", ""},
                      {"specialProxy", ""}}},
                    {"upload", 12345 + i},
                    {"download", 987654 + i},
                    {"start", "2026-12-16T20:00:00.000000000Z"},
                    {"chains", {"Node 1", "PROXY"}},
                    {"rule", "Match"},
                    {"rulePayload", ""}});
  }
  return nlohmann::json{
      {"downloadTotal", 123456789}, {"uploadTotal", 2345678}, {"connections", list}, {"memory", 35000000}}
      .dump();
}

void BM_ReadTrafficReply(benchmark::State& state) {
  const std::string body = connections_reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto traffic = vesk::control_api::read_traffic(body);
    if (!traffic) state.SkipWithError("unreadable reply");
    benchmark::DoNotOptimize(traffic);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadTrafficReply)->Arg(0)->Arg(50)->Arg(400)->Unit(benchmark::kMicrosecond);

// The shell's part: the message as the page's bridge sends it, read whole and
// its arguments written again for the application.
void BM_ShellReadsTheMessage(benchmark::State& state) {
  const std::string message =
      R"({"id":4711,"command":"ipc_invoke","args":{"request":{"channel":"vpn:getTraffic","payload":null}},)"
      R"("token":"0123456789abcdef0123456789abcdef"})";
  for (auto _ : state) {
    auto parsed = vesk::json::parse(message);
    nlohmann::json value = parsed->to_nlohmann();
    std::string arguments = value["args"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(arguments);
  }
}
BENCHMARK(BM_ShellReadsTheMessage)->Unit(benchmark::kMicrosecond);

struct Connected {
  vesk::testing::TestEnvironment t;
  std::shared_ptr<vesk::testing::FakeRuntime> runtime = std::make_shared<vesk::testing::FakeRuntime>();
  std::unique_ptr<vesk::App> app;

  explicit Connected(int connections) {
    vesk::constants::ControlApiPort::prefer(0);
    runtime->work_dir = t.data_dir / "mihomo";
    runtime->knobs = nlohmann::json{{"body", {{"GET /connections", connections_reply(connections)}}}};
    vesk::Environment env = t.env;
    env.privileged_runtime = runtime;
    env.privileged_layout = vesk::runtime::PrivilegedLayout::under_root(t.root.path() / "sys");
    vesk::testing::put_placeholder_core(env);
    app = std::move(vesk::App::create(std::move(env), std::make_shared<vesk::testing::FakeShell>(),
                                      std::make_shared<vesk::testing::FakeTray>()))
              .value();
    nlohmann::json account{{"uuid", "u-1"},
                           {"enable", 1},
                           {"traffic", {{"used", 0}, {"total", 0}, {"remaining", 0}}},
                           {"nodes",
                            {{{"node_id", 1},
                              {"node_name", "Node 1"},
                              {"node_type", "vless"},
                              {"connect_add", "n.example"},
                              {"node_port", 443},
                              {"tls", "tls"}}}}};
    auto me = vesk::json::read<vesk::nodeapi::MeResponse>(account.dump());
    (void)vesk::store::write_json(app->env(), vesk::store::ACCOUNT_CACHE_FILE, *me);
  }

  bool connect() {
    auto connected = vesk::commands::vpn::vpn_start(*app, *app->state().http_client);
    return connected && (*connected)["state"] == "connected";
  }
};

// CPU time of the whole process (its threads, not the core's process).
double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Connects an application whose core reports `state.range(0)` open
// connections, then times `call` (false: it failed, with `failure`), and
// adds the process's CPU time per call.
template <typename Call>
void per_call(benchmark::State& state, const char* failure, Call call) {
  Connected c(static_cast<int>(state.range(0)));
  if (!c.connect()) {
    state.SkipWithError("the connect failed");
    return;
  }
  const double cpu = process_cpu_seconds();
  for (auto _ : state) {
    if (!call(c)) {
      state.SkipWithError(failure);
      break;
    }
  }
  state.counters["process_cpu_us"] =
      benchmark::Counter((process_cpu_seconds() - cpu) * 1e6 / static_cast<double>(state.iterations()));
}

// The control API request alone: connection, owner check, reply, totals.
void BM_TrafficControlRequest(benchmark::State& state) {
  per_call(state, "the traffic request failed",
           [](Connected& c) { return vesk::control_api::get_traffic(*c.app->state().http_client).ok(); });
}
BENCHMARK(BM_TrafficControlRequest)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

// The channel's handler, called on the benchmark's thread.
void BM_TrafficHandler(benchmark::State& state) {
  per_call(state, "the handler failed",
           [](Connected& c) { return vesk::commands::vpn::vpn_get_traffic(*c.app, *c.app->state().http_client).ok(); });
}
BENCHMARK(BM_TrafficHandler)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

// The whole call as the shell hands it over: read, dispatched on a task of
// its own, answered with the envelope text.
void BM_TrafficCall(benchmark::State& state) {
  const std::string arguments = R"({"request":{"channel":"vpn:getTraffic","payload":null}})";
  std::mutex mutex;
  std::condition_variable answered;
  per_call(state, "the call failed", [&](Connected& c) {
    std::optional<bool> ok;
    vesk::route_command(*c.app, "ipc_invoke", arguments, [&](vesk::Expected<std::string, std::string> reply) {
      std::lock_guard lock(mutex);
      ok = reply && reply->find(R"("ok":true)") != std::string::npos;
      answered.notify_all();
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return ok.has_value(); });
    return *ok;
  });
}
BENCHMARK(BM_TrafficCall)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
