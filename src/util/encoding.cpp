/*
 * Turns bytes into base64 or hex text and back, holding no state between calls. Both base64
 * encoders share one routine that differs only in whether it pads, and both base64 decoders end in
 * decode_symbols(), the strict one after checking and stripping the padding. A decoder gives
 * nullopt for the whole input at the first fault, so partial output never reaches the caller;
 * empty text decodes to empty bytes.
 */
#include "util/encoding.h"

namespace vorna {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the symbol's index in kAlphabet, or -1 for any other character. '=' is among those, so
// padding that gets as far as decode_symbols() is refused.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string encode(const uint8_t* data, size_t len, bool pad) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = len - i;
  // One byte left: its 8 bits fill two symbols, the last four bits being zero. 0xFF gives 63 and
  // 48, so "/w==" when padded.
  if (rest == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// Decodes symbols only (no padding); refuses a dangling symbol and non-zero leftover bits.
std::optional<Bytes> decode_symbols(std::string_view text) {
  // A lone last symbol carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Bits already written out are not cleared; they shift off the top of the unsigned value, and
    // at most 12 pending bits matter.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Without this, "/x" (leftover bits 0001) would decode to 0xFF just as "/w" does, giving one
  // value two spellings.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(const uint8_t* data, size_t len) { return encode(data, len, true); }

std::string base64_encode_unpadded(const uint8_t* data, size_t len) {
  return encode(data, len, false);
}

std::optional<Bytes> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two '=' are stripped; a third stays among the symbols and is refused there.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view symbols = text.substr(0, text.size() - pad);
  // Padding must be exactly what the length needs.
  if (pad > 0 && symbols.size() % 4 != 4 - pad) return std::nullopt;
  return decode_symbols(symbols);
}

std::optional<Bytes> base64_decode_unpadded(std::string_view text) {
  return decode_symbols(text);
}

std::string hex_lower(const uint8_t* data, size_t len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  // Takes both cases, so "FF" and "ff" give the same byte and re-encoding with hex_lower() may not
  // reproduce the input text.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]);
    int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace vorna
