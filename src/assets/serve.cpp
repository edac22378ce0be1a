// The shell's rules for answering a page request from the asset table.
#include <array>
#include <utility>

#include "assets/assets.hpp"
#include "assets/policy.hpp"

namespace vesk::assets {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, which percent_decode tests for before
// it combines two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" stays as it is. "%41" gives 4 * 16 + 1
    // = 65, the letter "A". Decoded bytes are not looked at again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view mime_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"json", "application/json"},
      {"woff2", "font/woff2"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain"},
  }};
  const std::size_t slash = path.rfind('/');
  // Looks at the last path segment alone, so that a dot in a directory name is not taken for the
  // start of an extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [known, type] : types) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

std::string with_leading_slash(std::string_view path) {
  return path.starts_with('/') ? std::string(path) : "/" + std::string(path);
}

}  // namespace

Served serve(const AssetTable& table, std::string_view request_path, std::string_view policy) {
  // Removes one slash, and does so before decoding, so a trailing "%2F" survives as "/".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  const std::string path = percent_decode(request_path);

  std::vector<std::string> candidates;
  // "/about/" tries "/about", "/about.html", "/about/index.html" and then "index.html". "/" leaves
  // an empty path and goes straight to "index.html".
  if (!path.empty()) candidates = {path, path + ".html", path + "/index.html"};
  candidates.emplace_back("index.html");

  for (const std::string& candidate : candidates) {
    std::optional<std::string> bytes = table.lookup(candidate);
    // An entry that does not decompress counts as absent, and the next candidate is tried.
    if (!bytes) continue;
    Served served;
    served.path = with_leading_slash(candidate);
    served.bytes = std::move(*bytes);
    // The type follows the path that answered, not the one requested: an unknown "/x.js" answered
    // by "index.html" is "text/html" and carries a policy.
    served.mime_type = mime_type_of(served.path);
    if (served.mime_type == "text/html") {
      served.content_security_policy = with_script_hashes(policy, table.script_hashes_for(served.path));
    }
    return served;
  }
  return {};
}

}  // namespace vesk::assets
