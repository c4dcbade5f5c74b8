#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace vorna {

// Insertion-ordered: answers keep their keys in the order the commands build them.
using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
inline std::string dump_json(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vorna
