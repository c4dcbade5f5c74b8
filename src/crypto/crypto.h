#pragma once
// Key derivation, authenticated encryption, digests and randomness.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/encoding.h"
#include "util/result.h"

namespace vorna {

using Key32 = std::array<uint8_t, 32>;
using Nonce12 = std::array<uint8_t, 12>;

// Fills `out` from the operating system's secure random source; throws when it fails.
void random_bytes(uint8_t* out, size_t len);
template <size_t N>
std::array<uint8_t, N> random_array() {
  std::array<uint8_t, N> a{};
  random_bytes(a.data(), N);
  return a;
}

// Overwrites memory in a way the compiler will not drop.
void secure_wipe(void* p, size_t len);

// Argon2id v0x13, 32-byte output. "Bad KDF parameters: ..." / "Key derivation failed: ...".
Result<Key32> derive_key(const uint8_t* secret, size_t secret_len, const uint8_t* salt,
                         size_t salt_len, uint32_t m_kib, uint32_t t, uint32_t p);

// Trims Unicode white space; then exactly 32 bytes of hex. "Key must be 64 hex characters".
Result<Key32> parse_key_hex(std::string_view text);

// Ciphertext followed by the 16-byte tag. "Encryption failed".
Result<Bytes> aes_gcm_encrypt(const Key32& key, const Nonce12& nonce, const uint8_t* plaintext,
                              size_t plaintext_len, const uint8_t* aad, size_t aad_len);
// nullopt on any failure; the caller words it.
std::optional<Bytes> aes_gcm_decrypt(const Key32& key, const Nonce12& nonce, const uint8_t* sealed,
                                     size_t sealed_len, const uint8_t* aad, size_t aad_len);

// Streaming SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const uint8_t* data, size_t len);
  std::array<uint8_t, 32> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorna
