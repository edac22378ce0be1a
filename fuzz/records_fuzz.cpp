// Feeds arbitrary bytes to every record reader read from outside text: the
// stores, the settings payload, the IPC request, the service configuration,
// the outer reader of bridge messages and the core's traffic reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config_store.hpp"
#include "constants.hpp"
#include "control_api/control_api.hpp"
#include "json/value.hpp"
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
  // Wherever the whole reader reads an object, the outer reader finds the
  // same members.
  auto members = vesk::json::object_members(text);
  if (auto whole = vesk::json::parse(text); whole && whole->is_object()) {
    if (!members || members->size() != whole->as_object().size()) __builtin_trap();
  }
  (void)vesk::control_api::read_traffic(text);
  return 0;
}
