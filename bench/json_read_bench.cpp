// The strict reader against a plain nlohmann::json parse of the same 4 MiB
// account-like reply, and the "info" answer read whole as MeResponse beside
// a plain parse of it: the strict reads should stay within 1.5x.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "nodeapi/nodes.hpp"

namespace {

// A reply of about 4 MiB: account fields and many node objects.
const std::string& account_reply() {
  // Built on the first call and kept for the life of the process, so later calls return the same
  // text. The benchmarks ask for it ahead of their loops, which keeps the building out of the
  // timed part.
  static const std::string text = [] {
    std::string out =
        R"({"status": "ok", "pro": true, "quota": {"used": 123456789, "total": 1099511627776}, "nodes": [)";
    // The size is tested before a node is added, so the 400 spare bytes must cover one more node
    // and the closing brackets. A node here takes under 300, and the reply ends just below 4 MiB.
    for (int i = 0; out.size() < 4 * 1024 * 1024 - 400; ++i) {
      if (i) out += ",";
      // Doubled braces come out as single ones. The .5 after the remainder makes latency a
      // fraction: node 301 gets 1.5.
      out += fmt::format(
          R"({{"id": {}, "name": "Node {} Frankfurt", "type": "vless", "host": "n{}.example.net", "port": 443,)"
          R"( "country": "DE", "city": "Frankfurt", "pro_node": {}, "available": true, "uuid": "{:08x}-aaaa-bbbb-cccc-dddddddddddd",)"
          R"( "latency": {}.5, "tags": ["fast", "stable"]}})",
          i, i, i, i % 2 ? "true" : "false", i, i % 300);
    }
    out += "]}";
    return out;
  }();
  return text;
}

// Nodes stay untyped JSON values, so reading a Reply leaves out the cost of building node records.
struct Reply {
  std::string status;
  std::vector<nlohmann::json> nodes;
};

// Takes two members; pro and quota are in the text but have no field here. finish() gives the
// outcome, so it comes after both have been asked for.
bool decode(const vesk::json::Value& v, Reply& out, vesk::json::Context& ctx) {
  vesk::json::RecordReader r(v, ctx, "Reply");
  r.required("status", out.status).optional("nodes", out.nodes);
  return r.finish();
}

// The tree is destroyed at the end of each pass, so the time covers freeing it as well as building
// it.
void BM_NlohmannParse(benchmark::State& state) {
  const auto& text = account_reply();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_StrictParse(benchmark::State& state) {
  const auto& text = account_reply();
  for (auto _ : state) {
    auto v = vesk::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Takes the same text as BM_StrictParse but on to a filled Reply, so the gap between the two shows
// what the record adds.
void BM_StrictReadWithRawNodes(benchmark::State& state) {
  const auto& text = account_reply();
  for (auto _ : state) {
    auto r = vesk::json::read<Reply>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// An "info" answer of about 4 MiB: the account and thousands of nodes with
// every field the node record reads.
const std::string& info_reply() {
  static const std::string text = [] {
    std::string out = R"({"uuid": "5f1c0d2e-aaaa-bbbb-cccc-dddddddddddd", "enable": 1, "pro": "1",)"
                      R"( "traffic": {"used": 123456789, "total": 1099511627776, "remaining": 1099388170987},)"
                      R"( "speed_limit": 300, "device_limit": 5,)"
                      R"( "networkSetting": {"network": "tcp", "security": "reality", "path": "/p",)"
                      R"( "grpcSettings": {"serviceName": "svc"}, "realitySettings": {"target": "t.example:443",)"
                      R"( "serverNames": ["a.example"], "shortIds": ["0123abcd"]}}, "nodes": [)";
    // The same size rule with a wider margin, as these nodes are longer: close to 500 bytes each
    // against the 600 held back.
    for (int i = 0; out.size() < 4 * 1024 * 1024 - 600; ++i) {
      if (i) out += ",";
      // Sponsors repeat every 50 nodes and loads every 100, so node 120 has Sponsor 20 and a load
      // of 20.5.
      out += fmt::format(
          R"({{"node_id": {}, "node_name": "Node {} Frankfurt", "node_type": "vless",)"
          R"( "connect_add": "n{}.example.net", "node_port": 443, "connect_port": "20000-20100",)"
          R"( "method": null, "tls": "1", "encryption": "none", "network": "tcp", "sni_host": "sni{}.example.net",)"
          R"( "alter_id": 0, "country": "de", "city": "Frankfurt", "sponsor": "Sponsor {}",)"
          R"( "sponsor_link": "https://sponsor.example/{}", "pro_node": {},)"
          R"( "zone": {{"free": ["eu"], "pro": ["eu", "us"]}}, "available": true, "load": {}.5}})",
          i, i, i, i, i % 50, i % 50, i % 2 ? "true" : "false", i % 100);
    }
    out += "]}";
    return out;
  }();
  return text;
}

void BM_InfoNlohmannParse(benchmark::State& state) {
  const auto& text = info_reply();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_InfoReadMeResponse(benchmark::State& state) {
  const auto& text = info_reply();
  for (auto _ : state) {
    auto me = vesk::json::read<vesk::nodeapi::MeResponse>(text);
    if (!me) state.SkipWithError(me.error().c_str());
    benchmark::DoNotOptimize(me);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Not a target, for reference: reading every held node of that account.
void BM_InfoParseNodes(benchmark::State& state) {
  // Read once outside the loop, so that just parse_nodes() is timed.
  auto me = vesk::json::read<vesk::nodeapi::MeResponse>(info_reply());
  if (!me) {
    state.SkipWithError(me.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto nodes = me->parse_nodes();
    benchmark::DoNotOptimize(nodes);
  }
  // The number of held nodes, for working out a cost per node: 40 ms with 8000 nodes would be 5
  // microseconds each.
  state.counters["nodes"] = static_cast<double>(me->nodes.size());
}

}  // namespace

// The first three share one text and the last three the other, so times compare directly within
// each group.
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictReadWithRawNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfoNlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfoReadMeResponse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfoParseNodes)->Unit(benchmark::kMillisecond);
