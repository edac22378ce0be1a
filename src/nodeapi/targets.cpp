#include "nodeapi/targets.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "util/curl_url.hpp"
#include "util/text.hpp"

namespace vesk::nodeapi {

namespace {

// Tabs and line breaks inside the text are dropped, as a URL parser does;
// spaces, controls, quotes, angle brackets, backticks and non-ASCII bytes are
// percent-encoded with upper-case digits. Everything else is left to curl.
std::string prepare(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

AppError target_error(std::string_view code, std::string_view message, std::string_view target) {
  return app_error(code, message, nlohmann::json{{"target", target}});
}

}  // namespace

std::optional<std::string> normalise_download_url(std::string_view url) {
  util::CurlUrl parsed(curl_url());
  if (!parsed) return std::nullopt;
  std::string text = prepare(util::trim(url));
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = util::url_part(parsed.get(), CURLUPART_SCHEME);
  auto host = util::url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || util::ascii_lower(*scheme) != "https" || !host || host->empty()) return std::nullopt;
  std::string lower_host = util::ascii_lower(*host);
  if (curl_url_set(parsed.get(), CURLUPART_HOST, lower_host.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return util::url_part(parsed.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

Result<MihomoCoreArtifact> MihomoCoreResponse::for_target(std::string_view target) const {
  auto found = cores.find(std::string(target));
  if (found == cores.end()) {
    return target_error("MIHOMO_CORE_TARGET_UNAVAILABLE", "The account service has no mihomo core for this platform",
                        target);
  }
  const MihomoCoreArtifact& artifact = found->second;

  auto url = normalise_download_url(artifact.url);
  if (!url) return target_error("MIHOMO_CORE_URL_INVALID", "The mihomo core download URL is invalid", target);

  std::string sha256 = util::ascii_lower(util::trim(artifact.sha256));
  if (!is_sha256_hex(sha256)) {
    return target_error("MIHOMO_CORE_SHA256_INVALID", "The mihomo core checksum is invalid", target);
  }

  if (artifact.size && *artifact.size == 0) {
    return target_error("MIHOMO_CORE_SIZE_INVALID", "The mihomo core size is invalid", target);
  }

  MihomoCoreArtifact checked;
  checked.url = std::move(*url);
  checked.sha256 = std::move(sha256);
  if (artifact.version) {
    std::string version(util::trim(*artifact.version));
    if (!version.empty()) checked.version = std::move(version);
  }
  checked.size = artifact.size;
  return checked;
}

}  // namespace vesk::nodeapi
