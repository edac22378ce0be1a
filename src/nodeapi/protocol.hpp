// The account service's wire protocol, the only code that talks to it: one
// HTTPS GET of the base URL per action with "act" and, for most actions, the
// account key in the query; one time limit on the whole exchange; a 4 MiB
// reply limit; every failure as one fixed AppError; the reply read into the
// action's record. Writes no log lines, and no error carries the URL or the key.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "environment.hpp"
#include "http/client.hpp"
#include "json/record.hpp"
#include "nodeapi/records.hpp"
#include "result.hpp"

namespace vesk::nodeapi {

// The limit on one exchange, from the start of the call to the last body byte.
inline constexpr std::chrono::milliseconds REQUEST_TIME_LIMIT{15000};
// The largest reply accepted, declared or read (inclusive).
inline constexpr std::uint64_t MAX_REPLY_BYTES = 4194304;

// Where account requests go. Production uses the Environment's base URL and
// the 15 s limit; tests may shorten the limit.
struct Endpoint {
  std::string base_url;  // must be https; anything else fails as a network error
  std::chrono::milliseconds time_limit = REQUEST_TIME_LIMIT;
};

inline Endpoint endpoint_of(const Environment& env) { return Endpoint{env.account_service_url}; }

namespace detail {

// Sends the action and returns the reply body once its status and size passed.
Result<std::string> fetch_reply(const http::Client& client, const Endpoint& endpoint, std::string_view action,
                                const std::optional<std::string>& key);

AppError malformed_reply(std::string_view action, std::string reason);

}  // namespace detail

// One action: the key (when given) is sent as it stands, so callers pass it
// through validate_key first. T is the reply record; nlohmann::json accepts
// any JSON document.
template <class T>
Result<T> request_action(const http::Client& client, const Endpoint& endpoint, std::string_view action,
                         const std::optional<std::string>& key) {
  VESK_TRY(std::string body, detail::fetch_reply(client, endpoint, action, key));
  auto record = json::read<T>(body);
  if (!record) return detail::malformed_reply(action, std::move(record).error());
  return std::move(record).value();
}

// "info": the account. Fails when its "uuid" is blank; otherwise the record
// comes back as received.
Result<MeResponse> fetch_info(const http::Client& client, const Endpoint& endpoint, std::string_view key);

// "get_reset_url", "get_buypro_url", "get_activate_url": the page's address,
// trimmed, not parsed.
Result<std::string> request_action_url(const http::Client& client, const Endpoint& endpoint, std::string_view action,
                                       std::string_view key);

// "activate" and "reset": any JSON reply is success; its content is not used.
Result<nlohmann::json> activate(const http::Client& client, const Endpoint& endpoint, std::string_view key);
Result<nlohmann::json> reset(const http::Client& client, const Endpoint& endpoint, std::string_view key);

// "get_mihomo_core_url": the download targets, at least one.
Result<MihomoCoreResponse> fetch_mihomo_core_targets(const http::Client& client, const Endpoint& endpoint,
                                                     std::string_view key);

}  // namespace vesk::nodeapi
