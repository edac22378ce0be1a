#include "constants.hpp"

#include <mutex>
#include <stdexcept>

#include "json/record.hpp"
#include "util/text.hpp"

namespace vesk::constants {

namespace {

struct ApiConfig {
  std::string api_url;
};

bool decode(const json::Value& v, ApiConfig& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "ApiConfig");
  r.required("apiUrl", out.api_url);
  return r.finish();
}

}  // namespace

Expected<std::string, std::string> parse_api_config(std::string_view text) {
  auto config = json::read<ApiConfig>(text);
  if (!config) return unexpected("src/config/api.json must contain a valid apiUrl: " + std::move(config).error());
  std::string url(util::trim(config->api_url));
  if (url.empty()) return unexpected(std::string("src/config/api.json apiUrl must not be empty"));
  return url;
}

const std::string& ApiUrl::get() const {
  static const std::string url = [] {
    auto parsed = parse_api_config(API_JSON);
    if (!parsed) throw std::logic_error(std::move(parsed).error());
    return std::move(parsed).value();
  }();
  return url;
}

}  // namespace vesk::constants
