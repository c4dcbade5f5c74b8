// Device signing keys against the real Secret Service (scripts/with-test-env provides one).
#include <gtest/gtest.h>

#include <botan/pubkey.h>
#include <botan/x509_key.h>

#include <future>
#include <random>
#include <regex>
#include <set>

#include "support/harness.h"
#include "util/encoding.h"

using namespace vorna;
using vorna::test::Answer;
using vorna::test::TestApp;

namespace {

// The keychain outlives a test run, so a random suffix keeps entries left by an aborted run from
// being found by a later one. The generator is seeded once per process.
std::string fresh(const std::string& base) {
  static std::mt19937_64 rng{std::random_device{}()};
  return base + "-" + std::to_string(rng());
}

// RFC 6979 A.2.5: NIST P-256.
const char* kRfcScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// The public point that belongs to kRfcScalar. The expected key is the header, the byte 04 for an
// uncompressed point, then x and y: 26 + 1 + 64 = 91 bytes.
const char* kRfcUx = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const char* kRfcUy = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
// SubjectPublicKeyInfo header: id-ecPublicKey, prime256v1, 66-byte bit string.
const char* kSpkiHeader = "3059301306072a8648ce3d020106082a8648ce3d030107034200";
// The group order n.
const char* kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Text that does not decode records a failure and yields an empty string, so the caller's
// comparison fails too instead of reading an empty optional.
std::string hex_of_base64(const Json& v) {
  auto b = base64_decode_strict(v.get<std::string>());
  EXPECT_TRUE(b.has_value());
  return b ? hex_lower(*b) : "";
}

// Checks a signature with Botan directly, not through the program's commands. The message is
// hashed with SHA-256 and the signature is read as a DER sequence of r and s. Bad base64 answers
// false.
bool verifies(const std::string& public_b64, const std::string& message, const std::string& sig_b64) {
  auto der = base64_decode_strict(public_b64);
  auto sig = base64_decode_strict(sig_b64);
  if (!der || !sig) return false;
  std::unique_ptr<Botan::Public_Key> pub(Botan::X509::load_key(std::vector<uint8_t>(der->begin(), der->end())));
  Botan::PK_Verifier v(*pub, "EMSA1(SHA-256)", Botan::DER_SEQUENCE);
  return v.verify_message(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                          sig->data(), sig->size());
}

class DeviceKeys : public ::testing::Test {
 protected:
  // Puts a chosen value under the entry name the device key commands use, so a test can start from
  // a known or a damaged key.
  Answer store_scalar(const std::string& id, const std::string& value) {
    return app.call("secret_set", {{"name", "device-key:" + id}, {"value", value}});
  }
  Answer ensure(const std::string& id) { return app.call("device_key_ensure", {{"deviceId", id}}); }
  Answer sign(const std::string& id, const std::string& msg) {
    return app.call("device_key_sign", {{"deviceId", id}, {"message", msg}});
  }
  Answer remove(const std::string& id) { return app.call("device_key_delete", {{"deviceId", id}}); }

  TestApp app;
};

}  // namespace

TEST_F(DeviceKeys, Rfc6979VectorsThroughTheKeychain) {
  const std::string id = fresh("rfc6979");
  ASSERT_TRUE(store_scalar(id, kRfcScalar).ok);

  auto pub = ensure(id);
  ASSERT_TRUE(pub.ok) << pub.error();
  EXPECT_EQ(hex_of_base64(pub.value), std::string(kSpkiHeader) + "04" + kRfcUx + kRfcUy);

  // RFC 6979 derives the nonce from key and message, so each signature has one exact value. The
  // DER lengths differ because an integer with its top bit set gets a leading zero: both in
  // "sample" (46 hex), only r in "test" (45 hex).
  struct Case {
    const char* message;
    const char* der;
  } cases[] = {
      {"sample",
       "3046022100efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
       "022100f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test",
       "3045022100f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
       "0220019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  for (const auto& c : cases) {
    auto s = sign(id, c.message);
    ASSERT_TRUE(s.ok) << s.error();
    EXPECT_EQ(hex_of_base64(s.value), c.der) << c.message;
  }
  remove(id);
}

TEST_F(DeviceKeys, EnsureCreatesOnceAndSignaturesVerify) {
  const std::string id = fresh("device");
  auto first = ensure(id);
  ASSERT_TRUE(first.ok) << first.error();
  const std::string pub = first.value;
  // 91 bytes in base64 are 31 groups of four characters, 124 in all.
  EXPECT_EQ(pub.size(), 124u);
  auto der = base64_decode_strict(pub);
  ASSERT_TRUE(der && der->size() == 91u);
  // 54 hex digits are 27 bytes: the 26-byte header and the 04 before the point.
  EXPECT_EQ(hex_lower(*der).substr(0, 54), std::string(kSpkiHeader) + "04");
  EXPECT_EQ(ensure(id).value, pub);

  // The keychain holds the scalar as 64 lower-case hex characters.
  auto stored = app.call("secret_get", {{"name", "device-key:" + id}});
  ASSERT_TRUE(stored.value.is_string());
  EXPECT_TRUE(std::regex_match(stored.value.get<std::string>(), std::regex("[0-9a-f]{64}")));

  for (const std::string& msg : {std::string("challenge-123"), std::string(), std::string("ñ 🔑 \n ")}) {
    auto a = sign(id, msg);
    auto b = sign(id, msg);
    ASSERT_TRUE(a.ok) << a.error();
    // Equal signatures for equal input show that the nonce is not random.
    EXPECT_EQ(a.value, b.value);
    EXPECT_TRUE(verifies(pub, msg, a.value)) << msg;
    // One more character must break the signature; otherwise the check above would prove nothing.
    EXPECT_FALSE(verifies(pub, msg + ".", a.value)) << msg;
  }

  auto del = remove(id);
  ASSERT_TRUE(del.ok);
  EXPECT_EQ(del.value, nullptr);
  auto after = sign(id, "x");
  ASSERT_FALSE(after.ok);
  EXPECT_EQ(after.error(), "No device key for this device");
  // A new key after deletion is a different key.
  auto renewed = ensure(id);
  ASSERT_TRUE(renewed.ok);
  EXPECT_NE(renewed.value, pub);
  remove(id);

  // Deleting a key that never existed succeeds with null, the same answer as a real deletion.
  auto never = remove(fresh("never"));
  ASSERT_TRUE(never.ok) << never.error();
  EXPECT_EQ(never.value, nullptr);
}

TEST_F(DeviceKeys, ConcurrentFirstEnsureAgreesOnOneKey) {
  const std::string id = fresh("race");
  std::vector<std::future<Answer>> calls;
  // The async policy forces real threads, so eight calls can find the entry absent at the same
  // time. Capturing id by reference works because the futures, declared after it, wait for their
  // threads when destroyed.
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return ensure(id); }));
  std::set<std::string> keys;
  for (auto& f : calls) {
    auto a = f.get();
    ASSERT_TRUE(a.ok) << a.error();
    // A set keeps equal keys once, so its size is the number of different keys handed out.
    keys.insert(a.value.get<std::string>());
  }
  ASSERT_EQ(keys.size(), 1u);
  // The key handed out is the one kept.
  EXPECT_EQ(ensure(id).value, *keys.begin());
  auto s = sign(id, "m");
  EXPECT_TRUE(verifies(*keys.begin(), "m", s.value.get<std::string>()));
  remove(id);
}

TEST_F(DeviceKeys, IdentifierLengthIsCountedInBytes) {
  // 65 characters but 130 bytes: a limit counted in characters would let it through.
  std::string two_byte;
  for (int i = 0; i < 65; ++i) two_byte += "é";
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {std::string(128, 'd'), true},
      {std::string(129, 'd'), false},
      {two_byte.substr(0, 128), true},  // 64 two-byte characters
      {two_byte, false},                // 130 bytes
      {"", false},
  };
  for (const auto& c : cases) {
    // The order matters for accepted ids: ensure creates the key that sign needs, and delete
    // clears it away.
    for (int which = 0; which < 3; ++which) {
      Answer a = which == 0 ? ensure(c.id) : which == 1 ? sign(c.id, "m") : remove(c.id);
      if (c.ok) {
        EXPECT_TRUE(a.ok) << which << " " << c.id.size() << ": " << a.error();
      } else {
        ASSERT_FALSE(a.ok) << which << " " << c.id.size();
        EXPECT_EQ(a.error(), "deviceId must be 1-128 characters");
      }
    }
  }
}

TEST_F(DeviceKeys, StoredValueForms) {
  const std::string upper = [] {
    std::string s = kRfcScalar;
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  const std::string rfc_pub_hex = std::string(kSpkiHeader) + "04" + kRfcUx + kRfcUy;
  // White space around the scalar, a no-break space included, and upper-case digits are accepted,
  // and each form must give the same public key.
  for (const std::string& ok : {" " + std::string(kRfcScalar) + "\n", upper, "\u00a0" + upper}) {
    const std::string id = fresh("form");
    ASSERT_TRUE(store_scalar(id, ok).ok);
    auto a = ensure(id);
    ASSERT_TRUE(a.ok) << ok << ": " << a.error();
    EXPECT_EQ(hex_of_base64(a.value), rfc_pub_hex);
    EXPECT_TRUE(sign(id, "m").ok);
    remove(id);
  }

  // A valid scalar lies between 1 and n - 1. The order ends in the digit 1, so writing 0 there
  // gives n - 1, the highest; 63 zeros and a 1 give the lowest.
  std::string order_minus_one = kOrder;
  order_minus_one.back() = '0';
  {
    const std::string id = fresh("edge");
    ASSERT_TRUE(store_scalar(id, order_minus_one).ok);
    EXPECT_TRUE(ensure(id).ok);
    ASSERT_TRUE(store_scalar(id, std::string(63, '0') + "1").ok);
    EXPECT_TRUE(ensure(id).ok);
    remove(id);
  }

  // Wrong lengths, zero, n itself, a value above n, a letter outside hex and a space in the
  // middle. The last is an entry that exists but is empty: it counts as corrupt, not as absent, so
  // no new key is made.
  for (const std::string& bad :
       {std::string(kRfcScalar).substr(0, 62), std::string(kRfcScalar) + "00",
        std::string(kRfcScalar).substr(0, 63), std::string(64, '0'), std::string(kOrder),
        std::string(64, 'f'), std::string(kRfcScalar).substr(0, 63) + "g",
        std::string(kRfcScalar).substr(0, 32) + " " + std::string(kRfcScalar).substr(32),
        std::string()}) {
    const std::string id = fresh("corrupt");
    ASSERT_TRUE(store_scalar(id, bad).ok);
    auto e = ensure(id);
    ASSERT_FALSE(e.ok) << bad;
    EXPECT_EQ(e.error(), "Stored device key is corrupt") << bad;
    auto s = sign(id, "m");
    ASSERT_FALSE(s.ok) << bad;
    EXPECT_EQ(s.error(), "Stored device key is corrupt") << bad;
    // The corrupt entry is left as it was, not replaced.
    EXPECT_EQ(app.call("secret_get", {{"name", "device-key:" + id}}).value, bad);
    // Deleting works without a readable key, which leaves a way out of the corrupt state.
    EXPECT_TRUE(remove(id).ok);
  }
}
