/*
 * Checks, steps through, trims, repairs and shortens UTF-8 text. The scanning functions are loops
 * over utf8_next(), which moves the position past one whole character, or past a single byte when
 * the sequence is broken, so each loop moves forward on any input. They differ in what they do
 * with a broken byte: keep it, replace it or reject the text.
 */
#include "util/text.h"

#include <cstdint>
#include <cstring>

namespace vorna {

// Zero-width characters such as U+200B and U+FEFF do not count as space.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The caller must ensure pos < s.size(), since the first byte is read unchecked. On failure pos
// moves by exactly one, so the bytes after a bad lead are examined again on their own.
std::optional<char32_t> utf8_next(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only values past U+10FFFF,
  // so none of them is accepted.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2; cp = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; cp = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  if (pos + len > s.size()) {
    ++pos;
    return std::nullopt;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 is overlong, ED A0 80 is a surrogate, F4 90
  // 80 80 is 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += len;
  return cp;
}

// Does not check c; a surrogate or a value above U+10FFFF would produce bytes that utf8_next()
// refuses.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The result is a view into s, so the underlying text must outlive it. A broken byte counts as
// non-space and stops the trimming.
std::string_view trim_unicode_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t p = start;
    auto c = utf8_next(s, p);
    if (!c || !is_unicode_space(*c)) break;
    start = p;
  }
  // Walk forward remembering where the last non-space character ended.
  size_t end = start;
  size_t p = start;
  while (p < s.size()) {
    auto c = utf8_next(s, p);
    // For " a b ", end becomes 2 after the a and 4 after the b, and the last space leaves it
    // there, giving "a b".
    if (!c || !is_unicode_space(*c)) end = p;
  }
  return s.substr(start, end - start);
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t p = 0;
  while (p < s.size()) {
    size_t before = p;
    auto c = utf8_next(s, p);
    if (c) {
      out.append(s.substr(before, p - before));
    } else {
      // One U+FFFD per broken byte, so the output can be up to three times as long as the input.
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  // Most text is ASCII: eight bytes at a time while none has its high bit set.
  const size_t n = s.size();
  size_t p = 0;
  while (p < n) {
    for (std::uint64_t w; p + 8 <= n; p += 8) {
      // Copying avoids an unaligned read; the mask tests the high bit of all eight bytes, whatever
      // the byte order.
      std::memcpy(&w, s.data() + p, 8);
      if (w & 0x8080808080808080ull) break;
    }
    while (p < n && static_cast<unsigned char>(s[p]) < 0x80) ++p;
    if (p < n && !utf8_next(s, p)) return false;
  }
  return true;
}

// The limit counts characters, not bytes, and the ellipsis comes on top of it: "abcd" with limit 3
// becomes "abc" plus the ellipsis.
std::string clipped(std::string_view s, size_t limit) {
  // Nothing to count when even one byte per character stays within the limit.
  if (s.size() <= limit) return std::string(s);
  size_t pos = 0;
  size_t count = 0;
  while (pos < s.size() && count < limit) {
    utf8_next(s, pos);
    ++count;
  }
  if (pos >= s.size()) return std::string(s);
  std::string out(s.substr(0, pos));
  out += "\u2026";
  return out;
}

}  // namespace vorna
