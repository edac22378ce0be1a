// libcurl's URL parser, held and read through one small helper.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace vesk::util {

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// One part of a parsed URL as text, or none when it is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

}  // namespace vesk::util
