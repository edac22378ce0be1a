// A development build's page: the window still shows vesk://app, and each of
// its requests is answered with what the development server (the page's
// `npm run dev`) answers for the same path and query, under the development
// policy. So a change to the page shows on reload, without building the
// native side again, and the shell's origin, bridge and navigation rules stay
// the same as for the embedded page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "assets/assets.hpp"

namespace vesk::http {
class Client;
}

namespace vesk::devserver {

// Answers "/path?query" from `base_url` ("http://localhost:1420/", loopback
// http only). HTML answers carry `policy` with the hashes of their inline
// scripts added to "script-src" (the development server writes an inline
// module preamble into the page). A server that cannot be reached, or an
// answer other than 200, is a miss and is logged.
std::function<assets::Served(std::string_view path_and_query)> page_server(std::shared_ptr<http::Client> client,
                                                                           std::string base_url, std::string policy);

}  // namespace vesk::devserver
