// The application context the shell is built from: the built-in
// configuration, the package information, the window icon, the page's
// permission table and the embedded page.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app_config.hpp"
#include "assets/assets.hpp"
#include "result.hpp"

namespace vesk::build_app {

struct AppContext {
  const app_config::BuiltInConfig* config = nullptr;
  const app_config::ProductInfo* product = nullptr;
  const app_config::Icon* window_icon = nullptr;
  std::span<const std::string_view> permissions;
  const assets::AssetTable* assets = nullptr;
};

// Assembles the context from constants and the asset table.
AppContext inner(const assets::AssetTable& table);

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it; the error is the one-line start-up failure message.
Expected<AppContext, std::string> build_on_own_thread(const assets::AssetTable& table);

}  // namespace vesk::build_app
