#pragma once
// Argon2id password hashes in the PHC string format.
#include <optional>
#include <string>
#include <string_view>

#include "util/encoding.h"
#include "util/result.h"

namespace vorna {

// Parameters of new hashes.
inline constexpr uint32_t kPasswordMemoryKiB = 19456;
inline constexpr uint32_t kPasswordPasses = 2;
inline constexpr uint32_t kPasswordLanes = 1;

// Largest memory cost a stored hash may ask for (4 GiB). A stored string is outside input; one
// naming a huge cost must not make verification allocate without bound.
inline constexpr uint32_t kVerifyMaxMemoryKiB = 4u * 1024 * 1024;
// Largest memory times passes (KiB): the pass count is outside input too, and one in the billions
// would hold a pool thread for days. Four passes over the largest memory still verify.
inline constexpr uint64_t kVerifyMaxWorkKiB = 4ull * kVerifyMaxMemoryKiB;

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>"; "Could not hash password: ...".
Result<std::string> hash_password(std::string_view password);

// True only when the password matches the hash string; anything else, malformed strings
// included, is false.
bool verify_password(std::string_view password, std::string_view phc);

struct PhcHash {
  uint8_t variant = 2;  // 0 Argon2d, 1 Argon2i, 2 Argon2id
  uint32_t m = 0, t = 0, p = 0;
  Bytes salt;
  Bytes hash;
};

// Parses the string and checks its parameters against the Argon2 definition and the memory cap.
std::optional<PhcHash> parse_phc(std::string_view phc);

}  // namespace vorna
