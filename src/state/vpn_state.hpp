// The connection's state: its five values, the word of each (which is also
// its JSON form, the word the page and the events read) and which of them
// count as active.
#pragma once

#include <ostream>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::state {

enum class VpnState { Disconnected, Connecting, Connected, Reconnecting, Error };

// "disconnected", "connecting", "connected", "reconnecting" or "error".
constexpr std::string_view to_string(VpnState state) {
  switch (state) {
    case VpnState::Disconnected: return "disconnected";
    case VpnState::Connecting: return "connecting";
    case VpnState::Connected: return "connected";
    case VpnState::Reconnecting: return "reconnecting";
    case VpnState::Error: return "error";
  }
  return {};  // not reached: every state has its case
}

// Connected, connecting and reconnecting: a connection is wanted and its
// core runs or is being brought up.
constexpr bool is_active_state(VpnState state) {
  return state == VpnState::Connected || state == VpnState::Connecting || state == VpnState::Reconnecting;
}

// A state in JSON is its word, never the enumerator's number.
inline void to_json(nlohmann::json& out, VpnState state) { out = to_string(state); }
inline void to_json(nlohmann::ordered_json& out, VpnState state) { out = to_string(state); }

inline std::ostream& operator<<(std::ostream& out, VpnState state) { return out << to_string(state); }

}  // namespace vesk::state
