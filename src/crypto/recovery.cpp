/*
 * Seals a 32-byte key under a random one-time code and opens it again. Wrapping derives a key from
 * the code with Argon2id, encrypts with AES-GCM, and packs salt and nonce into the blob beside the
 * ciphertext. Unwrapping normalizes the typed code back to the undashed symbols, repeats the
 * derivation with the blob's salt and decrypts.
 */
#include "crypto/recovery.h"

#include "crypto/crypto.h"
#include "util/encoding.h"
#include "util/text.h"

namespace vorna {

namespace {

constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr uint8_t kMagic[4] = {'V', 'R', 'W', '1'};
// These costs are not stored in the blob, so changing one makes existing blobs impossible to
// unwrap.
constexpr uint32_t kMemoryKiB = 19456;
constexpr uint32_t kPasses = 2;
constexpr uint32_t kLanes = 1;

}  // namespace

std::string crockford_base32(const uint8_t* data, size_t len) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    // Old bits fall off the top of the accumulator harmlessly: at most four unread bits remain
    // when the next eight arrive.
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kCrockford[(acc >> bits) & 31]);
    }
  }
  // Leftover bits are padded with zeros on the right: the single byte 0xFF gives "Z" for 11111,
  // then 111 becomes 11100, "W". Twenty bytes are 160 bits and leave no remainder.
  if (bits > 0) out.push_back(kCrockford[(acc << (5 - bits)) & 31]);
  return out;
}

std::string normalize_recovery_code(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  size_t pos = 0;
  while (pos < code.size()) {
    const size_t start = pos;
    auto c = utf8_next(code, pos);
    if (!c) {
      // Not UTF-8: kept as it is; it can only derive a different key.
      out.append(code.substr(start, pos - start));
      continue;
    }
    char32_t ch = *c;
    if (ch == U'-' || is_unicode_space(ch)) continue;
    // Upper-casing comes first so that the look-alike rules below also catch i, l and o: "o1l-ab"
    // becomes "011AB".
    if (ch >= U'a' && ch <= U'z') ch = ch - U'a' + U'A';
    if (ch == U'I' || ch == U'L') ch = U'1';
    if (ch == U'O') ch = U'0';
    utf8_append(out, ch);
  }
  return out;
}

Result<RecoveryWrap> recovery_wrap(std::string_view key_hex) {
  auto key = parse_key_hex(key_hex);
  if (!key) return key.take_error();

  auto raw = random_array<20>();
  const std::string symbols = crockford_base32(raw.data(), raw.size());
  secure_wipe(raw.data(), raw.size());
  std::string dashed;
  for (size_t i = 0; i < symbols.size(); i += 4) {
    if (i) dashed.push_back('-');
    dashed.append(symbols, i, 4);
  }

  auto salt = random_array<16>();
  auto nonce = random_array<12>();
  // Derived from the symbols without dashes, the form that normalize_recovery_code produces when
  // unwrapping.
  auto wrapping = derive_key(reinterpret_cast<const uint8_t*>(symbols.data()), symbols.size(),
                             salt.data(), salt.size(), kMemoryKiB, kPasses, kLanes);
  if (!wrapping) {
    secure_wipe(key->data(), key->size());
    return wrapping.take_error();
  }
  // The magic is passed as associated data, so the tag covers it too and unwrapping must supply
  // the same four bytes.
  auto sealed = aes_gcm_encrypt(*wrapping, nonce, key->data(), key->size(), kMagic, sizeof kMagic);
  secure_wipe(wrapping->data(), wrapping->size());
  secure_wipe(key->data(), key->size());
  if (!sealed) return err("Encryption failed");

  Bytes blob(kMagic, kMagic + sizeof kMagic);
  blob.insert(blob.end(), salt.begin(), salt.end());
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  return RecoveryWrap{std::move(dashed), base64_encode(blob)};
}

Result<std::string> recovery_unwrap(std::string_view code, std::string_view blob_text) {
  auto blob = base64_decode_strict(trim_unicode_space(blob_text));
  // 48 is 4 magic + 16 salt + 12 nonce + 16 tag, which keeps the fixed offsets 4, 20 and 32 below
  // within the blob.
  if (!blob || blob->size() < 48 || !std::equal(kMagic, kMagic + 4, blob->begin())) {
    return err("Recovery blob is corrupt");
  }
  const std::string normalized = normalize_recovery_code(code);
  auto wrapping = derive_key(reinterpret_cast<const uint8_t*>(normalized.data()),
                             normalized.size(), blob->data() + 4, 16, kMemoryKiB, kPasses, kLanes);
  if (!wrapping) return wrapping.take_error();
  Nonce12 nonce{};
  std::copy(blob->begin() + 20, blob->begin() + 32, nonce.begin());
  auto plain = aes_gcm_decrypt(*wrapping, nonce, blob->data() + 32, blob->size() - 32, kMagic,
                               sizeof kMagic);
  secure_wipe(wrapping->data(), wrapping->size());
  // A failed tag check cannot tell a mistyped code from an altered blob, so both get this message.
  if (!plain) return err("Wrong recovery code");
  std::string hex = hex_lower(*plain);
  secure_wipe(plain->data(), plain->size());
  return hex;
}

}  // namespace vorna
