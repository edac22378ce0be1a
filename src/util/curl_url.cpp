/*
 * Copies one URL part into an owned string and frees libcurl's buffer; any libcurl error, not just
 * absence, gives none.
 */
#include "util/curl_url.hpp"

namespace vesk::util {

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace vesk::util
