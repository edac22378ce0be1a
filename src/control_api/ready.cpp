/*
 * Polls the control API's version probe until it succeeds or the attempts run out.
 */
#include "control_api/ready.hpp"

#include "control_api/control_api.hpp"

namespace vesk::control_api {

Result<void> wait_for_control_api_ready(const http::Client& client, tasks::Clock& clock) {
  for (int attempt = 1; attempt <= READY_PROBES; ++attempt) {
    if (control_api_version_reachable(client)) return {};
    // The last probe is not followed by a pause: 20 probes make 19 pauses, 5.7 seconds in total.
    if (attempt < READY_PROBES) sleep_ms(clock, READY_PAUSE_MS);
  }
  return unexpected(app_error("MIHOMO_CONTROL_UNREACHABLE", "Cannot reach mihomo control API after process start",
                              nlohmann::json{{"attempts", READY_PROBES}}));
}

}  // namespace vesk::control_api
