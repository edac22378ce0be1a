#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "shell/gtk/app_origin.hpp"

namespace vesk::shell::gtk {
namespace {

struct Uri {
  std::string_view text;
  bool app;
};

// The URIs the shell checks are written by WebKit, as a WebKitGTK 4.1 window
// with the vesk scheme registered shows them: it lowercases the scheme
// ("VESK://APP/x" arrives as "vesk://APP/x"), keeps the host of a vesk:// URI
// as written in the URI but lowercases it in the origin (vesk://APP/x has the
// origin vesk://app, so a page there is the same origin as vesk://app/), keeps
// percent escapes in that host (vesk://%61pp/ is the origin vesk://%61pp),
// drops an empty port and keeps a port of 0. So the scheme and the host match
// whatever their letter case, and the host matches only as it is written.
TEST(AppOrigin, OnlyTheApplicationsOwnOriginIsTheApp) {
  for (const auto& uri : std::vector<Uri>{
           // the application's own origin, with whatever path, query or fragment
           {"vesk://app/", true},
           {"vesk://app", true},
           {"vesk://app/index.html", true},
           {"vesk://app/assets/index-4f2a91.js", true},
           {"vesk://app/error", true},
           {"vesk://app/?view=home&tab=2", true},
           {"vesk://app?x", true},
           {"vesk://app/#/settings", true},
           {"vesk://app#top", true},
           {"vesk://app/a/b/../c?d#e", true},
           // letter case of the scheme and the host
           {"vesk://APP/", true},
           {"vesk://App/index.html", true},
           {"VESK://app/", true},
           {"Vesk://aPp?x", true},
           // another port, also written out as WebKit would not
           {"vesk://app:8080/", false},
           {"vesk://app:0/", false},
           {"vesk://app:/", false},
           {"vesk://app:80?x", false},
           // user information
           {"vesk://x@app/", false},
           {"vesk://@app/", false},
           {"vesk://x:y@app/index.html", false},
           {"vesk://app@evil/", false},
           // another host
           {"vesk://app.evil/", false},
           {"vesk://apps/", false},
           {"vesk://ap/", false},
           {"vesk://evil.app/", false},
           {"vesk://app./", false},
           {"vesk://%61pp/", false},
           {"vesk://ap%70/", false},
           {"vesk://app%2F/", false},
           {"vesk://app\\evil/", false},
           {"vesk://app /", false},
           {"vesk:///app/", false},
           {"vesk://", false},
           {"vesk:///", false},
           // another scheme
           {"http://app/", false},
           {"https://app/", false},
           {"veskx://app/", false},
           {"vesk2://app/", false},
           {"file:///app/index.html", false},
           {"about:blank", false},
           {"about:srcdoc", false},
           {"data:text/html,vesk://app/", false},
           {"blob:vesk://app/6c1f0e5a-1d2b-4c3d-9e8f-0a1b2c3d4e5f", false},
           {"javascript:vesk://app/", false},
           // empty and malformed
           {"", false},
           {"vesk", false},
           {"vesk:", false},
           {"vesk:app", false},
           {"vesk:/app/", false},
           {"vesk:app/", false},
           {"://app/", false},
           {"//app/", false},
           {"app", false},
           {" vesk://app/", false},
           {"vesk ://app/", false},
           {std::string_view("vesk://app\0/", 12), false},
       }) {
    EXPECT_EQ(is_app_uri(uri.text), uri.app) << uri.text;
  }
}

std::string_view name(CommandRoute route) {
  switch (route) {
    case CommandRoute::Application: return "to the application";
    case CommandRoute::Shell: return "to the shell";
    case CommandRoute::Refused: return "refused";
  }
  return "?";
}

// The shell's own refusal, on its own: whatever reached the message handler
// (a frame, a navigation that slipped through), "ipc_invoke" goes to the
// application only from a document of the application's origin, and the
// shell's commands only where the permissions allow them.
TEST(AppOrigin, OnlyTheApplicationsOwnDocumentReachesTheApplication) {
  struct Case {
    std::string_view command;
    std::string_view label;
    std::string_view document;
    CommandRoute route;
  };
  for (const auto& c : std::vector<Case>{
           {"ipc_invoke", "main", "vesk://app/", CommandRoute::Application},
           {"ipc_invoke", "main", "VESK://App/settings?tab=1#x", CommandRoute::Application},
           {"ipc_invoke", "main", "https://attacker.example/", CommandRoute::Refused},
           {"ipc_invoke", "main", "vesk://apps/", CommandRoute::Refused},
           {"ipc_invoke", "main", "vesk://app:1/", CommandRoute::Refused},
           {"ipc_invoke", "main", "about:blank", CommandRoute::Refused},
           {"ipc_invoke", "main", "data:text/html,vesk://app/", CommandRoute::Refused},
           {"ipc_invoke", "main", "", CommandRoute::Refused},
           {"plugin:window|show", "main", "vesk://app/", CommandRoute::Shell},
           {"plugin:window|show", "main", "https://attacker.example/", CommandRoute::Refused},
           {"plugin:window|show", "other", "vesk://app/", CommandRoute::Refused},
           {"plugin:made|up", "main", "vesk://app/", CommandRoute::Refused},
       }) {
    EXPECT_EQ(name(route_page_command(c.command, c.label, c.document, "{}")), name(c.route))
        << c.command << " from " << c.label << " at " << c.document;
  }
}

}  // namespace
}  // namespace vesk::shell::gtk
