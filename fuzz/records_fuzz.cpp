// Feeds arbitrary bytes to every record reader read from outside text: the
// stores, the settings payload, the IPC request and the service configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config_store.hpp"
#include "constants.hpp"
#include "settings.hpp"
#include "state/ipc.hpp"

namespace {

template <class T>
void read_as(std::string_view text) {
  auto record = vesk::json::read<T>(text);
  if (record) (void)vesk::json::pretty(vesk::json::to_ordered(*record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as<vesk::config_store::AppConfig>(text);
  read_as<vesk::settings::UserSettings>(text);
  if (auto s = vesk::json::read<vesk::settings::UserSettings>(text)) (void)s->normalized();
  if (auto request = vesk::json::read<vesk::state::IpcInvokeRequest>(text))
    (void)request->payload.to_nlohmann().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)vesk::constants::parse_api_config(text);
  return 0;
}
