// Short, escaped renderings of test inputs, so parameterised test names stay
// readable whatever bytes the case holds. A cut rendering ends with the
// input's whole length, so inputs that share a long prefix still differ.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::testing {

inline std::string printable(std::string_view text, std::size_t limit = 48) {
  std::string cut(text.substr(0, limit));
  auto out = nlohmann::json(cut).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  if (text.size() > limit) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace vesk::testing
