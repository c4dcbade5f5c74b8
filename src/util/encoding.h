#pragma once
// Strict encoders and decoders. Library decoders accept missing padding, stray bits and white
// space; every reader of outside data here must refuse those.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

using Bytes = std::vector<uint8_t>;

// Standard alphabet with "=" padding.
std::string base64_encode(const uint8_t* data, size_t len);
inline std::string base64_encode(const Bytes& b) { return base64_encode(b.data(), b.size()); }
// Canonical only: correct padding, zero leftover bits, nothing outside the alphabet.
std::optional<Bytes> base64_decode_strict(std::string_view text);

// Standard alphabet without padding (the PHC "B64" form).
std::string base64_encode_unpadded(const uint8_t* data, size_t len);
// No padding allowed, zero leftover bits, length mod 4 never 1.
std::optional<Bytes> base64_decode_unpadded(std::string_view text);

std::string hex_lower(const uint8_t* data, size_t len);
inline std::string hex_lower(const Bytes& b) { return hex_lower(b.data(), b.size()); }
// Even length, 0-9 a-f A-F only.
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace vorna
