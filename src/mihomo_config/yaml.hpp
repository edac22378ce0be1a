// The YAML text of a document tree. Every text, keys included, is written
// double-quoted with everything outside printable ASCII escaped, so no value
// can change type ("no", "2022", "1e3") or add structure (line breaks, ": ",
// " #") in any reader, YAML 1.1 or 1.2.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace vesk::mihomo_config {

// Objects as block mappings (keys in the tree's order), arrays as block
// sequences, integers and booleans plain, texts double-quoted. The document
// must be a non-empty mapping or sequence; floating-point numbers and nulls
// are not part of a configuration. Either fails with a reason.
Expected<std::string, std::string> to_yaml(const nlohmann::json& document);

}  // namespace vesk::mihomo_config
