#pragma once
// One ECDSA P-256 signing key per device identifier, kept in the keychain as its private scalar.
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secret_store.h"
#include "util/encoding.h"
#include "util/result.h"

namespace vorna {

inline constexpr const char* kDeviceKeyPrefix = "device-key:";

// "deviceId must be 1-128 characters" unless 1 to 128 bytes of UTF-8.
Status check_device_id(const std::string& device_id);

// The keychain text as the 32-byte scalar, or nullopt when it is not a valid P-256 key:
// white space around it is ignored, either letter case is accepted, and the value must lie in
// 1 ..= n-1.
std::optional<Bytes> parse_device_scalar(std::string_view stored);

// Base64 of the SubjectPublicKeyInfo DER (id-ecPublicKey, prime256v1, uncompressed point).
Result<std::string> device_key_ensure(Secrets& secrets, const std::string& device_id);
// Base64 of the DER (r, s) ECDSA signature over SHA-256 of the message, nonce per RFC 6979.
Result<std::string> device_key_sign(SecretStore& store, const std::string& device_id,
                                    const std::string& message);
Status device_key_delete(SecretStore& store, const std::string& device_id);

}  // namespace vorna
