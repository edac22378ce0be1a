// Renders the proxy core's configuration for an account of 1,000 nodes of
// mixed types, from the node list to the YAML text; it should stay under 5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/record.hpp"
#include "mihomo_config/document.hpp"

namespace {

// Node i takes kind i % 5, so an account of 1000 has 200 of each; ids run from 0 to count - 1.
std::vector<vesk::nodeapi::NodeDto> nodes(int count) {
  // Each entry is a run of JSON members with no outer braces or end commas, because it is spliced
  // in as the last part of a node object.
  static constexpr const char* kKinds[] = {
      R"("node_type": "vless", "tls": "reality", "method": "pk", "network": "tcp", "sni_host": "s.example")",
      R"("node_type": "vmess", "tls": "tls", "network": "ws", "sni_host": "cdn.example")",
      R"("node_type": "trojan", "network": "grpc", "sni_host": "t.example")",
      R"("node_type": "hysteria2", "encryption": "obfs", "connect_port": "20000-30000")",
      R"("node_type": "ss", "method": "aes-256-gcm")",
  };
  std::vector<vesk::nodeapi::NodeDto> out;
  for (int i = 0; i < count; ++i) {
    auto text = fmt::format(R"({{"node_id": {}, "node_name": "Node {} Tokyo", "connect_add": "n{}.example.net", )"
                            R"("node_port": 443, {}}})",
                            i, i, i, kKinds[i % 5]);
    out.push_back(*vesk::json::read<vesk::nodeapi::NodeDto>(text));
  }
  return out;
}

// The nodes and the input are made once, ahead of the loop. The selected name is one that nodes()
// makes: 500 lies within 0 to 999, and as a multiple of five it is a reality node.
void BM_RenderAccountConfig(benchmark::State& state) {
  auto list = nodes(static_cast<int>(state.range(0)));
  vesk::nodeapi::RealitySettings reality{std::nullopt, {"sni.example"}, {"ab12"}};
  vesk::mihomo_config::AccountConfigInput input;
  input.account_uuid = "0b9d6b8e-5f5c-4d8e-9b1a-1c2d3e4f5a6b";
  // Passed by address, so reality has to outlive the render calls.
  input.reality_settings = &reality;
  input.selected_node_name = "Node 500 Tokyo";
  input.transport_path = "/ray";
  for (auto _ : state) {
    auto text = vesk::mihomo_config::render_account_config(list, input);
    if (!text) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RenderAccountConfig)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
