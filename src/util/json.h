#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorna {

// Insertion-ordered: answers keep their keys in the order the commands build them.
using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing. The same text as
// the library's own compact dump, written without looking at each byte of a long string one at a
// time: a report's answer holds strings of a megabyte. `ascii`: every letter beyond ASCII written
// as its \u escape, as the library's dump with `ensure_ascii` writes it.
std::string dump_json(const Json& j, bool ascii = false);

// Far deeper than any request the front end makes. Copying, comparing and printing a value
// recurse once per level, so a deeper one would overflow the stack of whichever thread touched it.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses text that arrives from outside (a page, a protocol line), refusing nesting deeper than
// kMaxJsonDepth before the parser builds anything. Throws std::exception on bad text.
inline Json parse_json_bounded(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        throw std::invalid_argument("JSON nested deeper than " + std::to_string(kMaxJsonDepth) +
                                    " levels");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return Json::parse(text);
}

}  // namespace vorna
