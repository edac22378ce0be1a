// The records the crash writer cycles through: settings of growing size, so
// a torn write would show as a mix or a truncation.
#pragma once

#include <string>

#include "settings.hpp"

namespace vesk::testing {

inline constexpr std::size_t CRASH_RECORD_COUNT = 7;

// Record i and record i + CRASH_RECORD_COUNT are the same.
inline settings::UserSettings crash_record(std::size_t i) {
  std::size_t k = i % CRASH_RECORD_COUNT;
  settings::UserSettings s;
  s.selected_node_id = std::string(10 + 30 * k, static_cast<char>('0' + k));
  s.theme = k % 2 ? settings::AppTheme::Dark : settings::AppTheme::Light;
  s.proxy_mode = static_cast<settings::ProxyMode>(k % 3);
  return s;
}

}  // namespace vesk::testing
