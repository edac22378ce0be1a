/*
 * Supplies the fixed facts the application is built with: its window, page policies, product
 * details and icon. The configuration, details and icon are each made on first use in a function's
 * static and handed out by const reference, so callers share one copy. page_source() picks the
 * page address and policy from a configuration, and find_window() searches whatever window list it
 * is given.
 */
#include "app_config.hpp"

#include <cstdlib>

#include "constants.hpp"

namespace vesk::app_config {

namespace {

// The page's IPC and asset pseudo hosts; no network address stands behind them.
constexpr std::string_view IPC_ORIGIN = "http://ipc.localhost";
constexpr std::string_view ASSET_ORIGIN = "http://asset.localhost";

BuiltInConfig make_config() {
  BuiltInConfig c;
  c.product_name = "Vesk";
  c.version = "0.1.0";
  c.identifier = std::string(constants::APP_IDENTIFIER);
  c.dev_server_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Vesk";
  main.width = 400;
  main.height = 770;
  main.min_width = 360;
  main.min_height = 560;
  main.traffic_light_x = 18;
  main.traffic_light_y = 20;
  c.windows.push_back(main);
  // Inline styles are allowed but inline scripts are not, since script-src names the page's own
  // origin alone.
  c.production_csp = policy_text({{"default-src", {"'self'"}},
                                  {"connect-src", {"ipc:", std::string(IPC_ORIGIN)}},
                                  {"img-src", {"'self'", "asset:", std::string(ASSET_ORIGIN), "data:"}},
                                  {"style-src", {"'self'", "'unsafe-inline'"}},
                                  {"script-src", {"'self'"}}});
  // Opens connections to ws: and http: in general, and for images trades the asset sources for
  // blob: ones.
  c.development_csp = policy_text({{"default-src", {"'self'"}},
                                   {"connect-src", {"ipc:", std::string(IPC_ORIGIN), "ws:", "http:"}},
                                   {"img-src", {"'self'", "data:", "blob:"}},
                                   {"style-src", {"'self'", "'unsafe-inline'"}},
                                   {"script-src", {"'self'"}}});
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  return c;
}

// A 32 by 32 dark green square with a light green "V" mark.
Icon make_icon() {
  Icon icon;
  icon.width = 32;
  icon.height = 32;
  icon.rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Two strokes meeting at the bottom centre.
      int left = 6 + (y - 6) * 10 / 20, right = 25 - (y - 6) * 10 / 20;
      // Strokes shift one column every two rows: left runs from 6 at row 6 to 16 at row 26, right
      // from 25 to 15, so they cross. Each is three pixels wide, and the row test cuts them off at
      // both ends.
      bool mark = y >= 6 && y <= 26 && (std::abs(x - left) <= 1 || std::abs(x - right) <= 1);
      auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
      p[0] = mark ? 134 : 14;
      p[1] = mark ? 239 : 47;
      p[2] = mark ? 172 : 42;
      p[3] = 255;
    }
  }
  return icon;
}

}  // namespace

// Sources are written as given, so keywords must bring their own single quotes. Two directives
// give: default-src 'self'; script-src 'self'.
std::string policy_text(const std::vector<std::pair<std::string, std::vector<std::string>>>& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

PageSource page_source(const BuiltInConfig& config, bool development_build) {
  if (development_build) return PageSource{config.dev_server_url, config.development_csp};
  return PageSource{std::nullopt, config.production_csp};
}

const BuiltInConfig& built_in() {
  static const BuiltInConfig config = make_config();
  return config;
}

// The version stands here as text and as three numbers, and again in make_config(); change them
// together.
const ProductInfo& product_info() {
  static const ProductInfo info{"Vesk", "0.1.0", 0, 1, 0, "Vesk", "Vesk desktop client", "vesk"};
  return info;
}

const Icon& default_window_icon() {
  static const Icon icon = make_icon();
  return icon;
}

// Returns the first match, or null if there is none. The pointer is into the caller's vector and
// is lost if that reallocates.
const WindowSettings* find_window(const std::vector<WindowSettings>& windows, std::string_view label) {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace vesk::app_config
