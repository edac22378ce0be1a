// The wait for a freshly started core's control API.
#pragma once

#include "http/client.hpp"
#include "result.hpp"
#include "tasks/clock.hpp"

namespace vesk::control_api {

inline constexpr int READY_PROBES = 20;
inline constexpr std::uint64_t READY_PAUSE_MS = 300;

// Up to 20 version probes with 300 ms between them; MIHOMO_CONTROL_UNREACHABLE
// {"attempts": 20} when none answers.
Result<void> wait_for_control_api_ready(const http::Client& client, tasks::Clock& clock);

}  // namespace vesk::control_api
