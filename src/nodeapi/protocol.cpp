#include "nodeapi/protocol.hpp"

#include <memory>

#include "nodeapi/key.hpp"
#include "util/curl_url.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"

namespace vesk::nodeapi {

namespace {

// application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _ stay, a space is
// "+", every other byte is %XX with upper-case digits.
std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                 c == '.' || c == '_';
    if (plain) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      util::append_percent_escape(out, c);
    }
  }
  return out;
}

// Also used, with both flags false, when no request URL could be built and nothing was sent.
AppError network_error(std::string_view action, bool is_connect, bool is_timeout) {
  return app_error("NODE_API_NETWORK_ERROR", "Failed to contact the Vesk account service",
                   nlohmann::json{{"action", action}, {"isConnect", is_connect}, {"isTimeout", is_timeout}});
}

// The base URL with "act" and "key" appended to any query it already holds;
// none when the base URL does not parse or is not https with a host.
std::optional<std::string> request_url(std::string_view base_url, std::string_view action,
                                       const std::optional<std::string>& key) {
  util::CurlUrl url(curl_url());
  if (!url) return std::nullopt;
  std::string base(base_url);
  // With no flags given, curl refuses a base URL that lacks a scheme instead of guessing one.
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = util::url_part(url.get(), CURLUPART_SCHEME);
  auto host = util::url_part(url.get(), CURLUPART_HOST);
  if (!scheme || *scheme != "https" || !host || host->empty()) return std::nullopt;

  // The old query is read here because it is cleared from the handle below. A base query "v=1"
  // with action "info" and key "a b" gives "v=1&act=info&key=a+b".
  std::string query = util::url_part(url.get(), CURLUPART_QUERY).value_or("");
  if (!query.empty()) query += '&';
  query += "act=" + form_encode(action);
  if (key) query += "&key=" + form_encode(*key);
  // The query is joined as text: curl's own query setter would lower-case
  // the percent escapes. A fragment is never sent, so it is dropped.
  if (curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto bare = util::url_part(url.get(), CURLUPART_URL);
  if (!bare) return std::nullopt;
  return *bare + "?" + query;
}

}  // namespace

namespace detail {

AppError malformed_reply(std::string_view action, std::string reason) {
  return app_error("NODE_API_MALFORMED_RESPONSE", "The Vesk account service returned malformed data",
                   nlohmann::json{{"action", action}, {"reason", std::move(reason)}});
}

Result<std::string> fetch_reply(const http::Client& client, const Endpoint& endpoint, std::string_view action,
                                const std::optional<std::string>& key) {
  auto url = request_url(endpoint.base_url, action, key);
  if (!url) return network_error(action, false, false);

  // Why the exchange was ended from the callbacks, checked in the order of
  // status, declared length, then the body as it grows.
  enum class Stop { None, Rejected, Status, TooLarge };
  // The callbacks capture these locals by reference, so `request` must not be used after this
  // function returns.
  Stop stop = Stop::None;
  long status = 0;
  bool head_seen = false;
  std::string body;

  http::Request request;
  request.url = std::move(*url);
  request.timeout = endpoint.time_limit;
  request.proxy = http::ProxyPolicy::FromEnvironment;
  request.redirects = http::RedirectPolicy::HttpsOnly;
  request.allowed_schemes = "https";
  request.on_head = [&](const http::ResponseHead& head) {
    head_seen = true;
    status = head.status;
    if (status == 401 || status == 403) {
      stop = Stop::Rejected;
      return false;
    }
    if (status < 200 || status > 299) {
      stop = Stop::Status;
      return false;
    }
    // A declared length of exactly the limit passes. A reply that declares no length also passes
    // here and is measured by on_body instead.
    if (head.content_length && *head.content_length > MAX_REPLY_BYTES) {
      stop = Stop::TooLarge;
      return false;
    }
    return true;
  };
  request.on_body = [&](std::string_view chunk) {
    // The size is checked before appending, so `body` never grows past the limit: with 4194300
    // bytes held, a chunk of 4 is kept and a chunk of 5 ends the exchange.
    if (body.size() + chunk.size() > MAX_REPLY_BYTES) {
      stop = Stop::TooLarge;
      // Swapping with an empty string releases the buffer at once, whereas clear() would usually
      // keep its capacity.
      std::string().swap(body);
      return false;
    }
    body.append(chunk);
    return true;
  };

  auto response = client.send(request);
  // The stop reason takes precedence over `response`, so a 403 is reported as KEY_INVALID rather
  // than as whatever the client makes of an exchange cut short.
  switch (stop) {
    case Stop::Rejected: return app_error("KEY_INVALID", "The account key was rejected");
    case Stop::Status:
      return app_error("NODE_API_HTTP_ERROR", "The Vesk account service returned an error",
                       nlohmann::json{{"action", action}, {"status", status}});
    case Stop::TooLarge:
      return app_error("NODE_API_RESPONSE_TOO_LARGE", "The Vesk account response exceeded the size limit",
                       nlohmann::json{{"action", action}});
    case Stop::None: break;
  }
  if (!response) {
    // The client's message is never passed on: only the fixed texts and flags.
    const http::Error& e = response.error();
    // Tested before `head_seen`, so running out of time halfway through the body is still reported
    // as a timeout.
    if (e.kind == http::ErrorKind::Timeout) {
      return app_error("NODE_API_TIMEOUT", "The Vesk account request timed out",
                       nlohmann::json{{"action", action}, {"timeoutMs", endpoint.time_limit.count()}});
    }
    // Once a head has arrived the connection evidently worked, so this error speaks of reading the
    // response and leaves out "isConnect".
    if (head_seen) {
      return app_error("NODE_API_NETWORK_ERROR", "Failed to read the Vesk account response",
                       nlohmann::json{{"action", action}, {"isTimeout", e.is_timeout}});
    }
    return network_error(action, e.is_connect, e.is_timeout);
  }
  return body;
}

}  // namespace detail

Result<MeResponse> fetch_info(const http::Client& client, const Endpoint& endpoint, std::string_view key) {
  VESK_TRY(std::string trimmed, validate_key(key));
  VESK_TRY(MeResponse account, request_action<MeResponse>(client, endpoint, "info", trimmed));
  // Trimming serves the check only: a UUID of nothing but spaces counts as missing, while a padded
  // one is returned with its padding.
  if (util::trim(account.uuid).empty()) {
    return app_error("NODE_API_MALFORMED_RESPONSE", "The Vesk account response is missing its account UUID",
                     nlohmann::json{{"action", "info"}});
  }
  return account;
}

// The action is not checked against a list; it is form-encoded into the query and repeated in the
// error details.
Result<std::string> request_action_url(const http::Client& client, const Endpoint& endpoint, std::string_view action,
                                       std::string_view key) {
  VESK_TRY(std::string trimmed, validate_key(key));
  VESK_TRY(ActionUrlResponse reply, request_action<ActionUrlResponse>(client, endpoint, action, trimmed));
  std::string url(util::trim(reply.url));
  if (url.empty()) {
    return app_error("NODE_API_MALFORMED_RESPONSE", "The Vesk account service returned an empty URL",
                     nlohmann::json{{"action", action}});
  }
  return url;
}

// Reading into plain JSON demands no particular fields, but a body that is not JSON still fails as
// a malformed reply.
Result<nlohmann::json> activate(const http::Client& client, const Endpoint& endpoint, std::string_view key) {
  VESK_TRY(std::string trimmed, validate_key(key));
  return request_action<nlohmann::json>(client, endpoint, "activate", trimmed);
}

// Follows the same path as activate and differs only in the action sent.
Result<nlohmann::json> reset(const http::Client& client, const Endpoint& endpoint, std::string_view key) {
  VESK_TRY(std::string trimmed, validate_key(key));
  return request_action<nlohmann::json>(client, endpoint, "reset", trimmed);
}

Result<MihomoCoreResponse> fetch_mihomo_core_targets(const http::Client& client, const Endpoint& endpoint,
                                                     std::string_view key) {
  VESK_TRY(std::string trimmed, validate_key(key));
  VESK_TRY(MihomoCoreResponse targets,
           request_action<MihomoCoreResponse>(client, endpoint, "get_mihomo_core_url", trimmed));
  // A reply that parses but lists no targets gets its own code, so callers can tell it from
  // malformed data; past this point `cores` has at least one entry.
  if (targets.cores.empty()) {
    return app_error("MIHOMO_CORE_RESPONSE_EMPTY", "The account service returned no mihomo core targets");
  }
  return targets;
}

}  // namespace vesk::nodeapi
