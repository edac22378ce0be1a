// The application's built-in configuration: product identity, the one main
// window, the content security policies, the package information and the
// default window icon. Fixed at build time; nothing is read at run time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::app_config {

struct WindowSettings {
  std::string label;
  std::string url;  // the page of the embedded assets
  std::string title;
  double width = 0, height = 0;          // inner size, logical pixels
  double min_width = 0, min_height = 0;  // minimum inner size
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool visible = false;  // shown by the page after its first render
  bool focus = true;
  bool decorations = true;
  bool title_hidden = true;
  double traffic_light_x = 0, traffic_light_y = 0;  // window buttons (macOS)
  bool shadow = true;
};

struct ProductInfo {
  std::string name;
  std::string version;
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_server_url;
  std::string frontend_dist;
  std::vector<WindowSettings> windows;
  std::string production_csp;
  std::string development_csp;
  std::vector<std::string> bundle_icons;
};

// Where the window's page comes from: the embedded page under the production
// policy, or, in a development build, the development server under the
// development policy.
struct PageSource {
  std::optional<std::string> dev_server_url;  // none: the embedded page
  std::string content_security_policy;
};
PageSource page_source(const BuiltInConfig& config, bool development_build);

// "name src src; name src ..." from directives in order.
std::string policy_text(const std::vector<std::pair<std::string, std::vector<std::string>>>& directives);

const BuiltInConfig& built_in();
const ProductInfo& product_info();
const Icon& default_window_icon();

// The entry of `windows` with this label, if any.
const WindowSettings* find_window(const std::vector<WindowSettings>& windows, std::string_view label);

}  // namespace vesk::app_config
