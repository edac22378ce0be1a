#include <gtest/gtest.h>

#include <set>

#include "app_config.hpp"
#include "permissions.hpp"

namespace vesk::permissions {
namespace {

struct Call {
  std::string command;
  std::string label;
  bool local;
  std::string args;
  bool allowed;
};

TEST(Permissions, TheTableDecidesEveryShellCommand) {
  for (const auto& c : std::vector<Call>{
           {"plugin:window|show", "main", true, "{}", true},
           {"plugin:window|set_focus", "main", true, "{}", true},
           {"plugin:window|set_theme", "main", true, R"({"value": null})", true},
           {"plugin:window|minimize", "main", true, "{}", true},
           {"plugin:window|close", "main", true, "{}", true},
           {"plugin:window|start_dragging", "main", true, "{}", true},
           {"plugin:window|internal_toggle_maximize", "main", true, "{}", true},
           {"plugin:event|listen", "main", true, R"({"event": "vpn:onStatus"})", true},
           {"plugin:event|unlisten", "main", true, "{}", true},
           {"plugin:opener|open_url", "main", true, R"({"url": "https://example.com/a?b#c"})", true},
           {"plugin:opener|open_url", "main", true, R"({"url": "http://example.com"})", false},
           {"plugin:opener|open_url", "main", true, R"({"url": "mailto:a@b"})", false},
           {"plugin:opener|open_url", "main", true, R"({"url": "tel:1"})", false},
           {"plugin:opener|open_url", "main", true, R"({"url": 5})", false},
           {"plugin:opener|open_url", "main", true, R"({"url": "https://user:secret@example.com/"})", false},
           {"plugin:opener|open_url", "main", true, R"({"url": "https://user@example.com"})", false},
           {"plugin:opener|open_url", "main", true, R"({"url": "https://@example.com/"})", false},
           {"plugin:opener|open_url", "main", true, R"({"url": "https://a:b@c@example.com/"})", false},
           {"plugin:opener|open_url", "main", true, R"({"url": "https://example.com/a@b?c@d#e@f"})", true},
           {"plugin:opener|open_path", "main", true, "{}", false},
           {"plugin:opener|reveal_item_in_dir", "main", true, "{}", false},
           {"plugin:autostart|enable", "main", true, "{}", false},
           {"plugin:window|hide", "main", true, "{}", false},
           {"plugin:window|set_size", "main", true, "{}", false},
           {"plugin:window|set_title", "main", true, "{}", false},
           {"plugin:window|toggle_maximize", "main", true, "{}", false},
           {"plugin:window|show", "other", true, "{}", false},
           {"plugin:window|show", "main", false, "{}", false},
           {"ipc_invoke", "main", true, "{}", false},  // the application's own command, not in the table
       }) {
    EXPECT_EQ(allows(c.command, c.label, c.local, c.args), c.allowed) << c.command << " " << c.label << " " << c.args;
  }
}

TEST(Permissions, KeysAreUniqueAndWellFormed) {
  std::set<std::string_view> seen;
  for (auto key : allowed_commands()) {
    EXPECT_TRUE(seen.insert(key).second) << key;
    EXPECT_EQ(key.rfind("plugin:", 0), 0u) << key;
    EXPECT_NE(key.find('|'), std::string_view::npos) << key;
  }
}

TEST(BuiltInConfig, WindowAndPolicies) {
  const auto& c = app_config::built_in();
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.width, 400);
  EXPECT_EQ(w.height, 770);
  EXPECT_EQ(w.min_width, 360);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.resizable);
  EXPECT_EQ(c.production_csp,
            "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: http://asset.localhost "
            "data:; style-src 'self' 'unsafe-inline'; script-src 'self'");
  EXPECT_EQ(app_config::product_info().version_minor, 1);
  const auto& icon = app_config::default_window_icon();
  EXPECT_EQ(icon.rgba.size(), 4096u);
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255);
  EXPECT_EQ(icon.rgba[0], 14);  // the dark green square at a corner
}

}  // namespace
}  // namespace vesk::permissions
