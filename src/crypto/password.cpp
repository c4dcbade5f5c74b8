/*
 * Creates and checks password hashes that carry their own parameters. Hashing draws a new salt,
 * runs Argon2id and writes costs, salt and tag into one string. Verification parses such a string,
 * recomputes the tag with the costs and salt found there, and compares the two. Parsing therefore
 * bounds the costs before any Argon2 memory is requested.
 */
#include "crypto/password.h"

#include <botan/argon2.h>
#include <botan/mem_ops.h>

#include <vector>

#include "crypto/crypto.h"

namespace vorna {

namespace {

// Keeps empty fields, so "$a" gives "" and "a", and an empty input gives one empty field;
// parse_phc relies on this to count exactly six parts. The views point into the input, which must
// outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Decimal without sign or leading zeros, within 32 bits.
std::optional<uint32_t> parse_u32(std::string_view s) {
  // Ten digits are enough for 4294967295, and at most 9999999999 reaches the 64-bit sum, so it
  // cannot wrap before the range check. "0" passes, "07" does not.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Accepts only name, "=" and a non-empty number: "m=19456" gives 19456, while "m=" fails the
// length test. That test also keeps the index of "=" in bounds.
std::optional<uint32_t> param(std::string_view item, std::string_view name) {
  if (item.size() <= name.size() + 1 || item.substr(0, name.size()) != name ||
      item[name.size()] != '=') {
    return std::nullopt;
  }
  return parse_u32(item.substr(name.size() + 1));
}

}  // namespace

Result<std::string> hash_password(std::string_view password) {
  try {
    auto salt = random_array<16>();
    std::array<uint8_t, 32> out{};
    Botan::argon2(out.data(), out.size(), password.data(), password.size(), salt.data(),
                  salt.size(), nullptr, 0, nullptr, 0, 2, kPasswordLanes, kPasswordMemoryKiB,
                  kPasswordPasses);
    // The order m, t, p is fixed, because parse_phc looks for each parameter at its own position.
    std::string text = "$argon2id$v=19$m=" + std::to_string(kPasswordMemoryKiB) +
                       ",t=" + std::to_string(kPasswordPasses) +
                       ",p=" + std::to_string(kPasswordLanes) + "$" +
                       base64_encode_unpadded(salt.data(), salt.size()) + "$" +
                       base64_encode_unpadded(out.data(), out.size());
    return text;
  } catch (const std::bad_alloc&) {
    // This handler has to come before the general one, since std::bad_alloc derives from
    // std::exception.
    return err("Could not hash password: out of memory");
  } catch (const std::exception& e) {
    return err(std::string("Could not hash password: ") + e.what());
  }
}

std::optional<PhcHash> parse_phc(std::string_view phc) {
  auto parts = split(phc, '$');
  // "", algorithm, version, parameters, salt, hash
  if (parts.size() != 6 || !parts[0].empty()) return std::nullopt;
  PhcHash h;
  if (parts[1] == "argon2id") {
    h.variant = 2;
  } else if (parts[1] == "argon2i") {
    h.variant = 1;
  } else if (parts[1] == "argon2d") {
    h.variant = 0;
  } else {
    return std::nullopt;
  }
  // Only version 0x13 can be recomputed; strings without a version mean the older 0x10.
  if (parts[2] != "v=19") return std::nullopt;

  auto params = split(parts[3], ',');
  if (params.size() != 3) return std::nullopt;
  auto m = param(params[0], "m");
  auto t = param(params[1], "t");
  auto p = param(params[2], "p");
  if (!m || !t || !p) return std::nullopt;
  h.m = *m;
  h.t = *t;
  h.p = *p;
  // The Argon2 definition: 1 <= p <= 2^24-1, t >= 1, m >= 8p.
  if (h.p < 1 || h.p > 16777215u || h.t < 1 || uint64_t(h.m) < 8ull * h.p) return std::nullopt;
  if (h.m > kVerifyMaxMemoryKiB) return std::nullopt;
  // Widened to 64 bits because a 32-bit product could wrap to a small value and pass. At
  // m=4194304, t=4 meets the limit exactly and t=5 is refused.
  if (uint64_t(h.m) * h.t > kVerifyMaxWorkKiB) return std::nullopt;

  auto salt = base64_decode_unpadded(parts[4]);
  auto hash = base64_decode_unpadded(parts[5]);
  if (!salt || !hash) return std::nullopt;
  // Salt at least 8 bytes and tag at least 4 bytes, as the definition requires.
  if (salt->size() < 8 || hash->size() < 4) return std::nullopt;
  h.salt = std::move(*salt);
  h.hash = std::move(*hash);
  return h;
}

bool verify_password(std::string_view password, std::string_view phc) {
  try {
    auto h = parse_phc(phc);
    if (!h) return false;
    // The tag length is an input to Argon2, so the output takes the stored tag's length rather
    // than a fixed 32 bytes.
    std::vector<uint8_t> out(h->hash.size());
    Botan::argon2(out.data(), out.size(), password.data(), password.size(), h->salt.data(),
                  h->salt.size(), nullptr, 0, nullptr, 0, h->variant, h->p, h->m, h->t);
    // A comparison that stopped at the first differing byte would reveal through its timing how
    // much matched.
    const bool same = Botan::constant_time_compare(out.data(), h->hash.data(), out.size());
    secure_wipe(out.data(), out.size());
    return same;
  } catch (...) {
    // Parameters the library refuses, or memory it cannot get: not a match.
    return false;
  }
}

}  // namespace vorna
