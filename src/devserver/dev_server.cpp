/*
 * Builds a function that answers page requests by fetching the same path from a development
 * server. Each call sends one request and turns a 200 reply into a served asset; for HTML it also
 * extends the content security policy with hashes of the inline blocks. Other outcomes are logged
 * and give an empty result.
 */
#include "devserver/dev_server.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "assets/policy.hpp"
#include "embed_assets/inline_blocks.hpp"
#include "http/client.hpp"
#include "log.hpp"

namespace vesk::devserver {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vesk::devserver"); }

// The MIME type of a Content-Type value, without its parameters.
std::string mime_type_of(const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    // "content-type" has 12 characters, so names of other lengths are skipped without being
    // lowercased.
    if (name.size() != 12) continue;
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (lower != "content-type") continue;
    std::string type = value.substr(0, value.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
  }
  return "application/octet-stream";
}

}  // namespace

std::function<assets::Served(std::string_view)> page_server(std::shared_ptr<http::Client> client, std::string base_url,
                                                            std::string policy) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  // The shared pointer is captured, so the returned function keeps the client alive for as long as
  // it exists itself.
  return [client = std::move(client), base_url = std::move(base_url),
          policy = std::move(policy)](std::string_view path_and_query) -> assets::Served {
    std::string target(path_and_query);
    if (target.empty() || target.front() != '/') target.insert(target.begin(), '/');
    http::Request request;
    request.url = base_url + target;
    request.allowed_schemes = "http";
    request.proxy = http::ProxyPolicy::Never;
    request.timeout = std::chrono::seconds(30);
    request.max_body_bytes = 64u * 1024 * 1024;
    auto response = client->send(request);
    if (!response) {
      logger()->warn("[devserver] {} did not answer {}: {}", base_url, target, response.error().message);
      return {};
    }
    if (response->head.status != 200) {
      logger()->warn("[devserver] {} answered {} for {}", base_url, response->head.status, target);
      return {};
    }
    assets::Served served;
    // The query goes to the server but not into the served path: "/a.js?v=1" becomes "/a.js".
    // Without a "?" the whole target is kept.
    served.path = target.substr(0, target.find('?'));
    served.mime_type = mime_type_of(response->head.headers);
    served.bytes = std::move(response->body);
    // This exact match works for "text/html; charset=utf-8" because the parameters were cut off
    // above.
    if (served.mime_type == "text/html") {
      std::vector<std::string> hashes;
      for (std::string_view block : embed_assets::inline_blocks(served.bytes)) {
        if (auto hash = embed_assets::csp_hash(block)) hashes.push_back(std::move(*hash));
      }
      served.content_security_policy = assets::with_script_hashes(policy, hashes);
    }
    return served;
  };
}

}  // namespace vesk::devserver
