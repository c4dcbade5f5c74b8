#include "crypto/crypto.h"

#include <botan/aead.h>
#include <botan/argon2.h>
#include <botan/hash.h>
#include <botan/mem_ops.h>
#include <botan/system_rng.h>

#include <stdexcept>

#include "util/text.h"

namespace vorna {

namespace {

// GCM's own limit is a little under 2^36 bytes of data; anything at or beyond that is refused
// before the library sees it.
constexpr uint64_t kGcmMaxData = uint64_t(1) << 36;
constexpr size_t kTagLen = 16;

// Argon2id.
constexpr uint8_t kArgon2id = 2;

// The library appends " in <function>:<source file>" to argument errors; the user needs only
// the description.
std::string without_location(std::string text) {
  const size_t at = text.find(" in argon2:");
  if (at != std::string::npos) text.erase(at);
  return text;
}

}  // namespace

void random_bytes(uint8_t* out, size_t len) {
  if (len == 0) return;
  // getrandom(2) underneath; it throws rather than hand back weak bytes.
  Botan::system_rng().randomize(out, len);
}

void secure_wipe(void* p, size_t len) {
  if (p && len) Botan::secure_scrub_memory(p, len);
}

Result<Key32> derive_key(const uint8_t* secret, size_t secret_len, const uint8_t* salt,
                         size_t salt_len, uint32_t m_kib, uint32_t t, uint32_t p) {
  // The product wraps like the parameter type does, so the checks run in the same order and
  // with the same outcome whatever the caller passes.
  const uint32_t min_m = static_cast<uint32_t>(8u * p);
  if (m_kib < 8 || m_kib < min_m) return err("Bad KDF parameters: memory cost is too small");
  if (t == 0) return err("Bad KDF parameters: time cost is too small");
  if (p == 0) return err("Bad KDF parameters: not enough threads");
  if (p > 16777215u) return err("Bad KDF parameters: too many threads");
  // The library would take a shorter salt than the Argon2 definition allows.
  if (salt_len < 8) return err("Key derivation failed: salt is too short");

  Key32 out{};
  try {
    Botan::argon2(out.data(), out.size(), reinterpret_cast<const char*>(secret), secret_len, salt,
                  salt_len, nullptr, 0, nullptr, 0, kArgon2id, p, m_kib, t);
  } catch (const std::bad_alloc&) {
    return err("Key derivation failed: out of memory");
  } catch (const std::exception& e) {
    return err("Key derivation failed: " + without_location(e.what()));
  }
  return out;
}

Result<Key32> parse_key_hex(std::string_view text) {
  auto bytes = hex_decode(trim_unicode_space(text));
  if (!bytes || bytes->size() != 32) {
    if (bytes) secure_wipe(bytes->data(), bytes->size());
    return err("Key must be 64 hex characters");
  }
  Key32 key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  secure_wipe(bytes->data(), bytes->size());
  return key;
}

Result<Bytes> aes_gcm_encrypt(const Key32& key, const Nonce12& nonce, const uint8_t* plaintext,
                              size_t plaintext_len, const uint8_t* aad, size_t aad_len) {
  if (uint64_t(plaintext_len) > kGcmMaxData || uint64_t(aad_len) > kGcmMaxData) {
    return err("Encryption failed");
  }
  try {
    auto mode = Botan::AEAD_Mode::create_or_throw("AES-256/GCM", Botan::ENCRYPTION);
    mode->set_key(key.data(), key.size());
    mode->set_associated_data(aad, aad_len);
    mode->start(nonce.data(), nonce.size());
    Botan::secure_vector<uint8_t> buf(plaintext, plaintext + plaintext_len);
    mode->finish(buf);
    return Bytes(buf.begin(), buf.end());
  } catch (const std::exception&) {
    return err("Encryption failed");
  }
}

std::optional<Bytes> aes_gcm_decrypt(const Key32& key, const Nonce12& nonce, const uint8_t* sealed,
                                     size_t sealed_len, const uint8_t* aad, size_t aad_len) {
  if (sealed_len < kTagLen) return std::nullopt;
  if (uint64_t(sealed_len) > kGcmMaxData + 32 || uint64_t(aad_len) > kGcmMaxData) {
    return std::nullopt;
  }
  try {
    auto mode = Botan::AEAD_Mode::create_or_throw("AES-256/GCM", Botan::DECRYPTION);
    mode->set_key(key.data(), key.size());
    mode->set_associated_data(aad, aad_len);
    mode->start(nonce.data(), nonce.size());
    // secure_vector: when the tag does not match, whatever was decrypted is wiped with it.
    Botan::secure_vector<uint8_t> buf(sealed, sealed + sealed_len);
    mode->finish(buf);  // checks the tag in constant time; throws on mismatch
    return Bytes(buf.begin(), buf.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Sha256::Impl {
  std::unique_ptr<Botan::HashFunction> hash = Botan::HashFunction::create_or_throw("SHA-256");
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::update(const uint8_t* data, size_t len) { impl_->hash->update(data, len); }

std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> out{};
  impl_->hash->final(out.data());
  return out;
}

}  // namespace vorna
