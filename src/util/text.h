#pragma once
// UTF-8 helpers shared by the modules: Unicode white space, trimming and lossy repair.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Decodes one code point starting at `pos`; advances `pos`. Invalid sequences give nullopt and
// advance by one byte.
std::optional<char32_t> utf8_next(std::string_view s, size_t& pos);
void utf8_append(std::string& out, char32_t c);

// Removes Unicode white space from both ends. Works on valid UTF-8; stray bytes are kept.
std::string_view trim_unicode_space(std::string_view s);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// How much of a page's own text a message may quote: enough to recognise it, never so much that a
// huge argument makes a huge answer.
inline constexpr size_t kQuoteLimit = 300;

// `s` when it holds at most `limit` characters, else its first `limit` characters and "…".
// Counts code points of valid UTF-8 and never cuts one in half; stray bytes count one each.
std::string clipped(std::string_view s, size_t limit = kQuoteLimit);

}  // namespace vorna
