/*
 * Exercises hashing, authenticated encryption, key derivation, key parsing, password hashes and
 * recovery wrapping against published vectors and deliberately altered inputs. Hex literals are
 * decoded into the fixed-size arrays the crypto calls take, and results are turned back into
 * lowercase hex so that a mismatch prints readably. Some password and recovery tests go through
 * TestApp::call, which takes a command name with named arguments and yields ok, value and error;
 * the others call the functions directly. ASSERT guards a result before it is dereferenced, while
 * EXPECT lets the remaining cases run. No test relies on values made by another, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <botan/argon2.h>

#include <regex>
#include <set>

#include "crypto/crypto.h"
#include "crypto/password.h"
#include "crypto/recovery.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::TestApp;

namespace {

// Uses EXPECT because gtest's ASSERT macros need a void function. A bad literal therefore records
// a failure and continues with empty bytes.
Bytes unhex(std::string_view h) {
  auto b = hex_decode(h);
  EXPECT_TRUE(b.has_value()) << h;
  return b.value_or(Bytes{});
}

// The copy is bounded by the decoded input, not by the array, so the literal must hold at most 64
// hex digits. A shorter one leaves the tail zero.
Key32 key_of(std::string_view h) {
  Bytes b = unhex(h);
  Key32 k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Same precondition as key_of, with a limit of 24 hex digits for the 12 bytes.
Nonce12 nonce_of(std::string_view h) {
  Bytes b = unhex(h);
  Nonce12 n{};
  std::copy(b.begin(), b.end(), n.begin());
  return n;
}

std::string hex(const uint8_t* p, size_t n) { return hex_lower(p, n); }
template <size_t N>
std::string hex(const std::array<uint8_t, N>& a) { return hex_lower(a.data(), N); }

// Borrows the characters without copying, so the string behind the view must outlive the pointer.
const uint8_t* u8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

// ---- SHA-256: FIPS 180 examples ----------------------------------------------------------------

TEST(Sha256, Fips180Examples) {
  struct Case {
    std::string msg;
    const char* digest;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const auto& c : cases) {
    Sha256 whole;
    whole.update(u8(c.msg), c.msg.size());
    EXPECT_EQ(hex(whole.finish()), c.digest) << c.msg;
    // Fed one byte at a time, the stream gives the same digest.
    Sha256 bytewise;
    // For the empty message this loop never runs, so finish is also checked on a hasher that
    // received no update at all.
    for (char ch : c.msg) bytewise.update(reinterpret_cast<const uint8_t*>(&ch), 1);
    EXPECT_EQ(hex(bytewise.finish()), c.digest) << c.msg;
  }
}

// ---- AES-256-GCM: McGrew & Viega test cases 13 to 16 -------------------------------------------

TEST(AesGcm, McGrewViegaTestCases13To16) {
  const std::string k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const std::string p15 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const std::string c15 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  // All fields but the number are hex. Cases 13 and 14 use an all-zero key and nonce; 13 has no
  // plaintext, so its output is the tag alone. Case 16 cuts the text to 120 digits, which is 60
  // bytes: three full 16-byte blocks and a partial one of 12, together with associated data.
  struct Case {
    int number;
    std::string key, iv, plain, aad, cipher, tag;
  } cases[] = {
      {13, std::string(64, '0'), std::string(24, '0'), "", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {14, std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {15, k15, "cafebabefacedbaddecaf888", p15, "", c15, "b094dac5d93471bdec1a502270e3cc6c"},
      {16, k15, "cafebabefacedbaddecaf888", p15.substr(0, 120),
       "feedfacedeadbeeffeedfacedeadbeefabaddad2", c15.substr(0, 120),
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("test case " + std::to_string(c.number));
    const Key32 key = key_of(c.key);
    const Nonce12 iv = nonce_of(c.iv);
    const Bytes plain = unhex(c.plain), aad = unhex(c.aad);
    auto sealed = aes_gcm_encrypt(key, iv, plain.data(), plain.size(), aad.data(), aad.size());
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    // Fixes the output layout: ciphertext first, then the 16-byte tag, with nothing in between and
    // no nonce included.
    EXPECT_EQ(hex_lower(*sealed), c.cipher + c.tag);
    auto opened = aes_gcm_decrypt(key, iv, sealed->data(), sealed->size(), aad.data(), aad.size());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
  }
}

TEST(AesGcm, AnyChangeMakesDecryptionFail) {
  const Key32 key = random_array<32>();
  const Nonce12 nonce = random_array<12>();
  const auto plain = random_array<32>();
  const std::string aad = "VRW1";
  auto sealed = aes_gcm_encrypt(key, nonce, plain.data(), plain.size(), u8(aad), aad.size());
  ASSERT_TRUE(sealed.ok());
  // 32 bytes of ciphertext plus the 16-byte tag. The bit positions below depend on this layout.
  ASSERT_EQ(sealed->size(), 48u);
  auto open = [&](const Key32& k, const Nonce12& n, const Bytes& s, std::string_view a) {
    return aes_gcm_decrypt(k, n, s.data(), s.size(), u8(a), a.size());
  };
  // The unchanged input must open first; otherwise the failures expected below would prove
  // nothing.
  ASSERT_TRUE(open(key, nonce, *sealed, aad).has_value());

  // Bits 0 to 255 lie in the ciphertext and 256 to 383 in the tag, so the list touches both ends
  // of each. Bit 100, for example, is byte 12 with mask 0x10.
  for (size_t bit : {0u, 100u, 255u, 256u, 383u}) {  // ciphertext and tag
    Bytes s = *sealed;
    s[bit / 8] ^= uint8_t(1u << (bit % 8));
    EXPECT_FALSE(open(key, nonce, s, aad).has_value()) << "bit " << bit;
  }
  // Key, nonce and associated data are altered one at a time on copies, so each refusal has a
  // single cause.
  Key32 k2 = key;
  k2[31] ^= 1;
  EXPECT_FALSE(open(k2, nonce, *sealed, aad).has_value());
  Nonce12 n2 = nonce;
  n2[0] ^= 0x80;
  EXPECT_FALSE(open(key, n2, *sealed, aad).has_value());
  EXPECT_FALSE(open(key, nonce, *sealed, "VRW2").has_value());
  EXPECT_FALSE(open(key, nonce, *sealed, "").has_value());
  // Shorter than a tag: nothing to check, so it fails rather than reading out of bounds.
  for (size_t len : {0u, 1u, 15u}) {
    EXPECT_FALSE(open(key, nonce, Bytes(sealed->begin(), sealed->begin() + len), aad).has_value());
  }
}

// ---- Argon2id ----------------------------------------------------------------------------------

TEST(Argon2, Rfc9106Argon2idVector) {
  // RFC 9106 section 5.3 uses a secret and associated data, which derive_key never passes, so the
  // library call underneath is checked directly.
  const Bytes password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  uint8_t tag[32];
  // The last four arguments are the variant (2 is Argon2id), 4 lanes, 32 KiB of memory and 3
  // passes. Botan takes lanes before memory and passes, whereas derive_key takes memory, time,
  // lanes.
  Botan::argon2(tag, sizeof tag, reinterpret_cast<const char*>(password.data()), password.size(),
                salt.data(), salt.size(), secret.data(), secret.size(), ad.data(), ad.size(), 2,
                4, 32, 3);
  EXPECT_EQ(hex(tag, 32), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(DeriveKey, ReferenceVectorWithoutSecretOrAssociatedData) {
  // The Argon2 reference implementation's Argon2id v0x13 vector: "password", "somesalt",
  // m = 65536 KiB, t = 2, p = 1.
  const std::string pw = "password", salt = "somesalt";
  auto k = derive_key(u8(pw), pw.size(), u8(salt), salt.size(), 65536, 2, 1);
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(hex(*k), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
  // A second call with the same inputs must agree, since a stored salt is useful only if
  // derivation has no randomness of its own.
  auto again = derive_key(u8(pw), pw.size(), u8(salt), salt.size(), 65536, 2, 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *k);
}

TEST(DeriveKey, ParameterChecksInOrder) {
  const std::string s = "secret", salt = "saltsalt";
  // Several rows break more than one rule, so the expected message shows which check comes first:
  // memory, then time, then zero threads, then too many. Memory must be at least 8 per lane, which
  // is why 8 with 2 lanes fails (16 needed). The row of zeros still reports memory although 8 x 0
  // is 0, so there is also a floor that does not depend on the lanes. In the last row 8 x 2^24 is
  // 2^27, well below the memory given, so only the lane limit can refuse it.
  struct Case {
    uint32_t m, t, p;
    const char* message;
  } cases[] = {
      {7, 1, 1, "Bad KDF parameters: memory cost is too small"},
      {8, 1, 2, "Bad KDF parameters: memory cost is too small"},
      {0, 0, 0, "Bad KDF parameters: memory cost is too small"},
      {8, 0, 1, "Bad KDF parameters: time cost is too small"},
      {8, 0, 0, "Bad KDF parameters: time cost is too small"},
      {8, 1, 0, "Bad KDF parameters: not enough threads"},
      // 8 x 2^29 wraps to 0 in 32 bits, so the memory check passes and the lane check speaks.
      {8, 1, 1u << 29, "Bad KDF parameters: too many threads"},
      {0xFFFFFFFFu, 1, 16777216u, "Bad KDF parameters: too many threads"},
  };
  for (const auto& c : cases) {
    auto r = derive_key(u8(s), s.size(), u8(salt), salt.size(), c.m, c.t, c.p);
    ASSERT_FALSE(r.ok()) << c.m << "/" << c.t << "/" << c.p;
    EXPECT_EQ(r.error(), c.message) << c.m << "/" << c.t << "/" << c.p;
  }
}

TEST(DeriveKey, SaltShorterThanEightBytesIsRefused) {
  const std::string s = "secret";
  // Memory 8, time 1 and one lane are the smallest costs that pass the parameter checks, so only
  // the salt can cause the refusal, and the accepted case stays cheap.
  for (size_t len : {0u, 4u, 7u}) {
    const std::string salt(len, 'x');
    auto r = derive_key(u8(s), s.size(), u8(salt), salt.size(), 8, 1, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Key derivation failed: salt is too short");
  }
  const std::string salt8(8, 'x');
  EXPECT_TRUE(derive_key(u8(s), s.size(), u8(salt8), salt8.size(), 8, 1, 1).ok());
  // Lanes the Argon2 definition allows but the library does not: a derivation failure, worded
  // without the library's source location.
  auto wide = derive_key(u8(s), s.size(), u8(salt8), salt8.size(), 8 * 129, 1, 129);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error(), "Key derivation failed: Invalid Argon2 threads parameter");
}

// ---- parse_key_hex -----------------------------------------------------------------------------

TEST(ParseKeyHex, AcceptsAndRefuses) {
  const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  const std::string want = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  // Surrounding whitespace is trimmed before the length counts, including the multi-byte
  // ideographic and no-break spaces. Both letter cases decode to the same bytes.
  for (const std::string& ok : {hex64, "  " + hex64 + "\t", hex64 + "\n", "\u3000" + hex64 +
                                                                              "\u00a0"}) {
    auto k = parse_key_hex(ok);
    ASSERT_TRUE(k.ok()) << ok;
    EXPECT_EQ(hex(*k), want);
  }
  // Lengths of 63, 65, 62 and 66 fail, as does the empty string. The strings with a "g", an inner
  // space or a "0x" prefix are all exactly 64 characters long, so they show that the content is
  // checked too and that whitespace is trimmed only at the ends.
  for (const std::string& bad :
       {hex64.substr(0, 63), hex64 + "0", hex64.substr(0, 62), hex64 + "00",
        hex64.substr(0, 63) + "g", hex64.substr(0, 31) + " " + hex64.substr(32), std::string(),
        "0x" + hex64.substr(2)}) {
    auto k = parse_key_hex(bad);
    ASSERT_FALSE(k.ok()) << bad;
    EXPECT_EQ(k.error(), "Key must be 64 hex characters");
  }
}

// ---- password hashes ---------------------------------------------------------------------------

TEST(PasswordHash, NewHashesHaveTheFixedShapeAndVerify) {
  TestApp app;
  auto a = app.call("hash_password", {{"password", "1234"}});
  auto b = app.call("hash_password", {{"password", "1234"}});
  ASSERT_TRUE(a.ok && b.ok) << a.error() << b.error();
  const std::string ha = a.value, hb = b.value;
  // Unpadded base64 turns a 16-byte salt into 22 characters and a 32-byte hash into 43. The text
  // before the salt is 31 characters, so the whole is 31 + 22 + 1 + 43 = 97. The offsets cut from
  // a hash in the next test rely on these fixed widths.
  const std::regex shape(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(ha, shape)) << ha;
  EXPECT_EQ(ha.size(), 97u);
  // Equal passwords must give different strings, which requires a fresh salt for each call.
  EXPECT_NE(ha, hb);
  for (const auto& h : {ha, hb}) {
    auto v = app.call("verify_password", {{"password", "1234"}, {"hash", h}});
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.value, true);
  }
  // An empty password is hashed like any other.
  auto e = app.call("hash_password", {{"password", ""}});
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(app.call("verify_password", {{"password", ""}, {"hash", e.value}}).value, true);
  EXPECT_EQ(app.call("verify_password", {{"password", " "}, {"hash", e.value}}).value, false);
}

TEST(PasswordHash, VerifyAnswersFalseForAnythingWrong) {
  TestApp app;
  auto made = app.call("hash_password", {{"password", "Pässwörd"}});
  ASSERT_TRUE(made.ok);
  const std::string h = made.value;
  std::string last_changed = h;
  // The 43 characters carry 258 bits for 256 bits of hash, so the last one has two spare bits.
  // When it is 'A', changing it to 'B' touches only those, and the answer is false only if nonzero
  // spare bits are refused.
  last_changed.back() = last_changed.back() == 'A' ? 'B' : 'A';
  std::string salt_changed = h;
  // The salt starts at index 31, so this changes its second character.
  salt_changed[32] = salt_changed[32] == 'A' ? 'B' : 'A';

  // The rows splice new headers onto the real hash at fixed offsets: 14 is the "$" before "m=", 15
  // is the "m" itself, and 30 is the "$" before the salt. Salt and hash value thus stay genuine
  // while one header part is wrong. The last row asks for 4194305 KiB, one more than the 4194304
  // KiB that make 4 GiB.
  struct Case {
    std::string password, hash;
  } cases[] = {
      {"Passwörd", h},
      {"Pässwörd ", h},
      {"Pässwörd", ""},
      {"Pässwörd", "not a hash"},
      {"Pässwörd", last_changed},
      {"Pässwörd", salt_changed},
      {"Pässwörd", h + "$"},
      {"Pässwörd", h.substr(0, h.rfind('$'))},  // no hash value
      {"Pässwörd", "$argon2id$v=19$m=19456,t=2,p=1$$" + h.substr(h.rfind('$') + 1)},  // no salt
      {"Pässwörd", "$argon2id$v=16$" + h.substr(15)},     // a version that cannot be recomputed
      {"Pässwörd", "$argon2id$m=19456,t=2,p=1" + h.substr(30)},  // version missing
      {"Pässwörd", "$argon2x$v=19" + h.substr(14)},
      {"Pässwörd", "$argon2id$v=19$m=7,t=2,p=1" + h.substr(30)},
      {"Pässwörd", "$argon2id$v=19$m=19456,t=0,p=1" + h.substr(30)},
      {"Pässwörd", "$argon2id$v=19$m=19456,t=2,p=0" + h.substr(30)},
      {"Pässwörd", "$argon2id$v=19$m=19456,t=2,p=-1" + h.substr(30)},
      {"Pässwörd", "$argon2id$v=19$m=19456,t=2,p=1,k=1" + h.substr(30)},
      {"Pässwörd", "$argon2id$v=19$m=99999999999,t=2,p=1" + h.substr(30)},
      // Memory beyond the 4 GiB cap is refused without trying to allocate it.
      {"Pässwörd", "$argon2id$v=19$m=4294967295,t=2,p=1" + h.substr(30)},
      {"Pässwörd", "$argon2id$v=19$m=4194305,t=1,p=1" + h.substr(30)},
  };
  for (const auto& c : cases) {
    auto v = app.call("verify_password", {{"password", c.password}, {"hash", c.hash}});
    // A malformed hash is an ordinary "no", not a command error, so the call must succeed and
    // return false for each row.
    ASSERT_TRUE(v.ok) << c.hash << ": " << v.error();
    EXPECT_EQ(v.value, false) << c.password << " / " << c.hash;
  }
  // The untouched hash still verifies, so the refusals above come from the changes and not from
  // the password's non-ASCII characters.
  EXPECT_EQ(app.call("verify_password", {{"password", "Pässwörd"}, {"hash", h}}).value, true);
}

TEST(PasswordHash, HashesMadeElsewhereWithOtherParametersVerify) {
  // Made with the Argon2 reference implementation (argon2-cffi).
  struct Case {
    const char* hash;
  } cases[] = {
      {"$argon2id$v=19$m=65536,t=3,p=1$MDEyMzQ1Njc4OWFiY2RlZg$"
       "klmcZ/I/HZ3Om28M+1qbGM4RAzbeAHmZR0ckZe3Z5Jo"},
      // Another variant, two lanes and a 24-byte output.
      {"$argon2i$v=19$m=64,t=1,p=2$c2FsdHNhbHRzYWx0$QZkZDNcr9VXom0qpICoPB+gDjYM4sCDt"},
  };
  // Succeeds only if variant, costs, lanes and output length are read from the hash string itself
  // rather than taken from the settings used for new hashes.
  for (const auto& c : cases) {
    EXPECT_TRUE(verify_password("correct horse", c.hash)) << c.hash;
    EXPECT_FALSE(verify_password("correct horse!", c.hash)) << c.hash;
  }
}

// ---- recovery code and blob --------------------------------------------------------------------

TEST(Recovery, CrockfordAndNormalisation) {
  // 20 bytes are 160 bits, which split evenly into 32 symbols of 5 bits, so no padding or leftover
  // bits arise.
  const Bytes zeros(20, 0), ones(20, 0xFF);
  EXPECT_EQ(crockford_base32(zeros.data(), zeros.size()), std::string(32, '0'));
  EXPECT_EQ(crockford_base32(ones.data(), ones.size()), std::string(32, 'Z'));
  // 0x08 0x42 ... = 00001 00001 00001 ... : bits read most significant first.
  const Bytes pattern = unhex("0842108421084210842108421084210842108421");
  EXPECT_EQ(crockford_base32(pattern.data(), pattern.size()), std::string(32, '1'));
  // These bytes pack the values 0 to 31 in order, so the output spells out the whole alphabet. It
  // leaves out I, L, O and U.
  const Bytes counting = unhex("00443214c74254b635cf84653a56d7c675be77df");
  EXPECT_EQ(crockford_base32(counting.data(), counting.size()), "0123456789ABCDEFGHJKMNPQRSTVWXYZ");

  EXPECT_EQ(normalize_recovery_code("abcd-efgh ijkl\tmnop\u00a0qrst\nuvwx-yz01"),
            "ABCDEFGH1JK1MN0PQRSTUVWXYZ01");
  EXPECT_EQ(normalize_recovery_code("oOiIlL"), "001111");
  // Other characters pass unchanged: a mistyped code simply derives another key.
  EXPECT_EQ(normalize_recovery_code("é_ü*"), "é_ü*");
}

TEST(Recovery, WrapGivesCodeAndBlobAndUnwrapGivesTheKeyBack) {
  TestApp app;
  const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  auto w = app.call("recovery_wrap", {{"key", "  " + key + "\n"}});
  ASSERT_TRUE(w.ok) << w.error();
  std::vector<std::string> keys;
  // Keys are gathered in iteration order, so this also requires "code" before "blob"; a map sorted
  // by name would give the reverse.
  for (auto it = w.value.begin(); it != w.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "blob"}));
  const std::string code = w.value["code"], blob = w.value["blob"];
  EXPECT_TRUE(std::regex_match(
      code, std::regex("([0-9A-HJKMNP-TV-Z]{4}-){7}[0-9A-HJKMNP-TV-Z]{4}")))
      << code;
  // The blob is 4 bytes of magic, 16 of salt, 12 of nonce, 32 of ciphertext and 16 of tag, 80 in
  // all. Padded base64 writes that as 27 groups of four, 108 characters ending in one "=".
  ASSERT_EQ(blob.size(), 108u);
  auto raw = base64_decode_strict(blob);
  ASSERT_TRUE(raw && raw->size() == 80u);
  EXPECT_EQ(std::string(raw->begin(), raw->begin() + 4), "VRW1");

  std::string compact;
  for (char c : code)
    if (c != '-') compact.push_back(c);
  std::string lower_code = code;
  // The cast matters because std::tolower is undefined for negative values other than EOF, which a
  // signed char could produce.
  for (auto& c : lower_code) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced = code;
  for (auto& c : spaced)
    if (c == '-') c = ' ';
  // The alphabet has neither O nor L, so reading them back as 0 and 1 is unambiguous. A random
  // code without those digits leaves this variant equal to the original.
  std::string lookalikes = code;
  for (auto& c : lookalikes) {
    if (c == '0') c = 'O';
    if (c == '1') c = 'l';
  }
  for (const std::string& typed : {code, compact, lower_code, spaced, lookalikes, " " + code + "\n"}) {
    auto u = app.call("recovery_unwrap", {{"code", typed}, {"blob", blob}});
    ASSERT_TRUE(u.ok) << typed << ": " << u.error();
    // The key comes back as lowercase hex without the whitespace, whatever case it was wrapped in.
    EXPECT_EQ(u.value, lower) << typed;
  }
  // A surrounding line break on the blob is trimmed away.
  EXPECT_TRUE(app.call("recovery_unwrap", {{"code", code}, {"blob", blob + "\r\n"}}).ok);

  // Wrapping the same key again must produce a new code and a new blob, so neither may be derived
  // from the key alone.
  auto again = app.call("recovery_wrap", {{"key", lower}});
  ASSERT_TRUE(again.ok);
  EXPECT_NE(again.value["code"], w.value["code"]);
  EXPECT_NE(again.value["blob"], w.value["blob"]);
}

TEST(Recovery, WrongCodeOrAlteredBlob) {
  auto wrapped = recovery_wrap(std::string(64, 'a'));
  ASSERT_TRUE(wrapped.ok());
  const std::string code = wrapped->code;
  const Bytes raw = *base64_decode_strict(wrapped->blob);

  std::string other = code;
  // Index 4 is the first hyphen, so index 5 is a symbol. The replacement is also in the alphabet,
  // leaving a well-formed code that is simply not the right one.
  other[5] = other[5] == '7' ? '8' : '7';
  auto u = recovery_unwrap(other, wrapped->blob);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error(), "Wrong recovery code");

  // One byte in each region after the magic: salt, nonce, ciphertext, tag.
  for (size_t at : {4u, 19u, 20u, 31u, 32u, 63u, 64u, 79u}) {
    Bytes b = raw;
    b[at] ^= 0x01;
    auto r = recovery_unwrap(code, base64_encode(b));
    ASSERT_FALSE(r.ok()) << at;
    EXPECT_EQ(r.error(), "Wrong recovery code") << at;
  }
}

TEST(Recovery, CorruptBlobAndBadKey) {
  TestApp app;
  auto made = recovery_wrap(std::string(64, 'b'));
  ASSERT_TRUE(made.ok());
  const std::string blob = made->blob;
  const Bytes raw = *base64_decode_strict(blob);
  Bytes other_magic = raw;
  // Turns the magic into "VRW2" while the length stays right, so the magic alone must trigger the
  // refusal.
  other_magic[3] = '2';
  // 79 bytes leave one over after 26 groups of three, so this encoding ends in "==". Dropping one
  // character below leaves incomplete padding.
  const std::string unpadded = base64_encode(Bytes(raw.begin(), raw.begin() + 79));

  // The code is the right one throughout, so the error can only concern the blob. Decoding is
  // strict: missing or extra padding and a line break in the middle are refused, though one at the
  // end is trimmed. The 47-byte blob is valid base64 but too short for the layout.
  for (const std::string& bad :
       {blob.substr(0, blob.size() - 1) /* "=" padding removed */,
        unpadded.substr(0, unpadded.size() - 1), blob.substr(0, 50) + "\n" + blob.substr(50),
        base64_encode(Bytes(raw.begin(), raw.begin() + 47)), base64_encode(other_magic),
        blob + "=", std::string(), std::string("not base64!")}) {
    auto r = app.call("recovery_unwrap", {{"code", made->code}, {"blob", bad}});
    ASSERT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.error(), "Recovery blob is corrupt") << bad;
  }
  // The command must pass on the same message that parse_key_hex gives, rather than wording of its
  // own.
  for (const char* key : {"", "abc", "zz00112233445566778899aabbccddeeff00112233445566778899aabbccdd"}) {
    auto r = app.call("recovery_wrap", {{"key", key}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "Key must be 64 hex characters");
  }
}
