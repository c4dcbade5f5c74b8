#pragma once
// The one-time recovery code and the recovery blob that seals the database key under it.
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorna {

struct RecoveryWrap {
  std::string code;  // eight dashed groups of four Crockford base32 symbols
  std::string blob;  // base64 of "VRW1" | salt(16) | nonce(12) | sealed key(48)
};

// The 32 symbols of 20 bytes, most significant bits first, no padding.
std::string crockford_base32(const uint8_t* data, size_t len);

// Drops white space and "-", upper-cases a-z, reads I and L as 1 and O as 0.
std::string normalize_recovery_code(std::string_view code);

Result<RecoveryWrap> recovery_wrap(std::string_view key_hex);
// The database key as lower-case hex.
Result<std::string> recovery_unwrap(std::string_view code, std::string_view blob);

}  // namespace vorna
