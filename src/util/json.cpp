#include "util/json.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/text.h"

namespace vorna {

namespace {

// The bytes a JSON string must escape: quotes, back slashes and control characters, and in ASCII
// text delete and every byte of a letter beyond ASCII.
bool plain(unsigned char c, bool ascii) { return c >= 0x20 && c != '"' && c != '\\' && (!ascii || c < 0x7F); }

void write_unit(std::string& out, unsigned unit) {
  char u[16];
  std::snprintf(u, sizeof u, "\\u%04x", unit & 0xFFFF);
  out += u;
}

void write_string(std::string& out, const std::string& s, bool ascii) {
  if (!is_valid_utf8(s)) {
    // The library decides how a broken sequence is replaced.
    out += Json(s).dump(-1, ' ', ascii, Json::error_handler_t::replace);
    return;
  }
  out.push_back('"');
  const char* p = s.data();
  const size_t n = s.size();
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (plain(c, ascii)) continue;
    out.append(p + from, i - from);
    from = i + 1;
    if (c >= 0x80) {
      // Checked valid above; letters beyond the first plane go as two halves, as the library
      // writes them.
      size_t at = i;
      const char32_t cp = utf8_next(s, at).value_or(0xFFFD);
      if (cp > 0xFFFF) {
        write_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
        write_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        write_unit(out, cp);
      }
      i = at - 1;
      from = at;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        write_unit(out, c);
    }
  }
  out.append(p + from, n - from);
  out.push_back('"');
}

template <typename T>
void write_integer(std::string& out, T v) {
  char b[24];
  const auto [end, ec] = std::to_chars(b, b + sizeof b, v);
  out.append(b, end);
}

void write(std::string& out, const Json& j, bool ascii) {
  switch (j.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      write_integer(out, j.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      write_integer(out, j.get<std::uint64_t>());
      break;
    case Json::value_t::string:
      write_string(out, j.get_ref<const std::string&>(), ascii);
      break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& v : j) {
        if (!first) out.push_back(',');
        first = false;
        write(out, v, ascii);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, k, ascii);
        out.push_back(':');
        write(out, v, ascii);
      }
      out.push_back('}');
      break;
    }
    default:
      // Reals, binary values and the discarded value, as the library writes them.
      out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string dump_json(const Json& j, bool ascii) {
  std::string out;
  write(out, j, ascii);
  return out;
}

}  // namespace vorna
