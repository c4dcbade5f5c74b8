#pragma once
// Limits and message wording shared by the keychain store and the commands over it.
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorna {

// The credential store's limit on a value: 2,560 bytes of UTF-16.
inline constexpr size_t kMaxSecretUtf16Units = 1280;

// Code units the UTF-8 text takes in UTF-16 (an invalid byte counts as one).
size_t utf16_length(std::string_view utf8);

// The two families of keychain failure: the service itself unreachable or refusing access, and
// everything else.
Error keychain_error(bool unavailable, const std::string& detail);

// Names handed to the secret commands: 1 to 200 bytes of UTF-8.
inline bool secret_name_ok(const std::string& name) {
  return !name.empty() && name.size() <= 200;
}
inline constexpr const char* kSecretNameMessage = "Secret name must be 1-200 characters";

}  // namespace vorna
