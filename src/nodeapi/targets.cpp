#include "nodeapi/targets.hpp"

#include <idn2.h>

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "util/curl_url.hpp"
#include "util/hex.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace vesk::nodeapi {

namespace {

// Tabs and line breaks inside the text are dropped, as a URL parser does;
// spaces, controls, quotes, angle brackets, backticks and non-ASCII bytes are
// percent-encoded with upper-case digits, except non-ASCII bytes of the
// authority (`authority_end` bytes from the start), which name the host and
// are converted to punycode later. Everything else is left to curl.
std::string prepare(std::string_view text, std::size_t authority_end) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    const bool host_byte = c >= 0x80 && i < authority_end;
    if (!host_byte && (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`')) {
      util::append_percent_escape(out, c);
    } else {
      out += text[i];
    }
  }
  return out;
}

// The https URL written the way the URL Standard reads a special scheme:
// any run of slashes and backslashes after "https:" (also none) introduces
// the authority, and backslashes in the path are slashes. Empty when the
// scheme is not https.
std::string with_standard_authority(std::string_view text, std::size_t& authority_end) {
  std::string stripped;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') stripped += c;
  }
  constexpr std::string_view kScheme = "https:";
  if (stripped.size() < kScheme.size() || util::ascii_lower(stripped.substr(0, kScheme.size())) != kScheme) return {};
  std::string_view rest = std::string_view(stripped).substr(kScheme.size());
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  std::size_t end = std::min(rest.find_first_of("/\\?#"), rest.size());
  std::string out = "https://" + std::string(rest.substr(0, end));
  authority_end = out.size();
  std::string tail(rest.substr(end));
  for (char& c : tail) {
    if (c == '?' || c == '#') break;
    if (c == '\\') c = '/';
  }
  return out + tail;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

AppError target_error(std::string_view code, std::string_view message, std::string_view target) {
  return app_error(code, message, nlohmann::json{{"target", target}});
}

}  // namespace

std::optional<std::string> normalise_download_url(std::string_view url) {
  util::CurlUrl parsed(curl_url());
  if (!parsed) return std::nullopt;
  std::size_t authority_end = 0;
  std::string standard = with_standard_authority(util::trim(url), authority_end);
  if (standard.empty()) return std::nullopt;
  std::string text = prepare(standard, authority_end);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = util::url_part(parsed.get(), CURLUPART_SCHEME);
  auto host = util::url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || util::ascii_lower(*scheme) != "https" || !host || host->empty()) return std::nullopt;
  std::string lower_host = util::ascii_lower(*host);
  if (!is_ascii(lower_host)) {
    // The host's punycode form, by the same mapping as the URL Standard's
    // (UTS #46, non-transitional), independent of the process's locale.
    char* ascii = nullptr;
    if (idn2_to_ascii_8z(lower_host.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
      return std::nullopt;
    }
    lower_host = util::ascii_lower(ascii);
    idn2_free(ascii);
  }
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
  if (!util::is_sha256_hex(sha256)) {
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
