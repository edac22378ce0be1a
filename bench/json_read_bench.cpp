// The strict reader against a plain nlohmann::json parse of the same 4 MiB
// account-like reply: the strict reader should stay within 1.5x.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace {

// A reply of about 4 MiB: account fields and many node objects.
const std::string& account_reply() {
  static const std::string text = [] {
    std::string out = R"({"status": "ok", "pro": true, "quota": {"used": 123456789, "total": 1099511627776}, "nodes": [)";
    for (int i = 0; out.size() < 4 * 1024 * 1024 - 400; ++i) {
      if (i) out += ",";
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

struct Reply {
  std::string status;
  std::vector<nlohmann::json> nodes;
};

bool decode(const vesk::json::Value& v, Reply& out, vesk::json::Context& ctx) {
  vesk::json::RecordReader r(v, ctx, "Reply");
  r.required("status", out.status).optional("nodes", out.nodes);
  return r.finish();
}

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

void BM_StrictReadWithRawNodes(benchmark::State& state) {
  const auto& text = account_reply();
  for (auto _ : state) {
    auto r = vesk::json::read<Reply>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictReadWithRawNodes)->Unit(benchmark::kMillisecond);
