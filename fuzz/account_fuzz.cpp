// Feeds arbitrary bytes to the readers of the account service's replies, to
// the node parser and the views, and to the core download target choice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nodeapi/nodes.hpp"
#include "nodeapi/records.hpp"
#include "nodeapi/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vesk;
  if (auto me = json::read<nodeapi::MeResponse>(text)) {
    (void)me->buildable_nodes();
    (void)nodeapi::to_text(me->snapshot());
    (void)json::pretty(json::to_ordered(*me));
  }
  if (auto cores = json::read<nodeapi::MihomoCoreResponse>(text)) (void)cores->for_target(nodeapi::CORE_TARGET);
  (void)json::read<nodeapi::ActionUrlResponse>(text);
  (void)json::read<nodeapi::GetAKeyResponse>(text);
  (void)nodeapi::normalise_download_url(text);
  return 0;
}
