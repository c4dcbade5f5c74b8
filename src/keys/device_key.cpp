#include "keys/device_key.h"

#include <botan/bigint.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <botan/x509_key.h>

#include <mutex>

#include "crypto/crypto.h"
#include "util/text.h"

namespace vorna {

namespace {

const Botan::EC_Group& p256() {
  static const Botan::EC_Group group("secp256r1");
  return group;
}

// The scalar as a key object. Botan's big integers and key objects keep their words in memory
// that is zeroed when released, so dropping the object erases the key.
std::unique_ptr<Botan::ECDSA_PrivateKey> make_key(const Bytes& scalar) {
  Botan::BigInt x = Botan::BigInt::decode(scalar.data(), scalar.size());
  auto key = std::make_unique<Botan::ECDSA_PrivateKey>(Botan::system_rng(), p256(), x);
  x.clear();
  return key;
}

Result<std::optional<Bytes>> load_device_key(SecretStore& store, const std::string& name) {
  auto stored = store.get(name);
  if (!stored) return stored.take_error();
  if (!*stored) return std::optional<Bytes>{};
  auto scalar = parse_device_scalar(**stored);
  if (!scalar) return err("Stored device key is corrupt");
  return std::optional<Bytes>{std::move(*scalar)};
}

Result<std::string> encode_public_key(const Botan::ECDSA_PrivateKey& key) {
  try {
    Botan::ECDSA_PublicKey pub(key.domain(), key.public_point());
    pub.set_parameter_encoding(Botan::EC_DOMPAR_ENC_OID);
    pub.set_point_encoding(Botan::PointGFp::UNCOMPRESSED);
    const std::vector<uint8_t> der = Botan::X509::BER_encode(pub);
    return base64_encode(der.data(), der.size());
  } catch (const std::exception& e) {
    return err(std::string("Could not encode public key: ") + e.what());
  }
}

}  // namespace

Status check_device_id(const std::string& device_id) {
  if (device_id.empty() || device_id.size() > 128) return err("deviceId must be 1-128 characters");
  return {};
}

std::optional<Bytes> parse_device_scalar(std::string_view stored) {
  auto bytes = hex_decode(trim_unicode_space(stored));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  // Range-check before building a key: a zero scalar would silently become a random key.
  Botan::BigInt x = Botan::BigInt::decode(bytes->data(), bytes->size());
  const bool in_range = x >= 1 && x < p256().get_order();
  x.clear();
  if (!in_range) return std::nullopt;
  return bytes;
}

Result<std::string> device_key_ensure(Secrets& secrets, const std::string& device_id) {
  if (auto s = check_device_id(device_id); !s) return s.take_error();
  const std::string name = kDeviceKeyPrefix + device_id;

  std::unique_ptr<Botan::ECDSA_PrivateKey> key;
  {
    // Held across read, create and write so two first calls for one device cannot each store a
    // different key and hand out a public key that no longer matches the keychain.
    std::lock_guard<std::mutex> hold(*secrets.lock);
    auto loaded = load_device_key(*secrets.store, name);
    if (!loaded) return loaded.take_error();
    if (*loaded) {
      key = make_key(**loaded);
    } else {
      Bytes scalar(32);
      const Botan::BigInt& n = p256().get_order();
      for (;;) {
        random_bytes(scalar.data(), scalar.size());
        Botan::BigInt x = Botan::BigInt::decode(scalar.data(), scalar.size());
        const bool ok = x >= 1 && x < n;
        x.clear();
        if (ok) break;
      }
      auto s = secrets.store->set(name, hex_lower(scalar));
      if (!s) {
        secure_wipe(scalar.data(), scalar.size());
        return s.take_error();
      }
      key = make_key(scalar);
      secure_wipe(scalar.data(), scalar.size());
    }
  }
  return encode_public_key(*key);
}

Result<std::string> device_key_sign(SecretStore& store, const std::string& device_id,
                                    const std::string& message) {
  if (auto s = check_device_id(device_id); !s) return s.take_error();
  auto loaded = load_device_key(store, kDeviceKeyPrefix + device_id);
  if (!loaded) return loaded.take_error();
  if (!*loaded) return err("No device key for this device");
  auto key = make_key(**loaded);
  std::vector<uint8_t> sig;
  {
    // EMSA1 with SHA-256 hashes the message; the signer derives its nonce per RFC 6979 from
    // the scalar and that digest, so the same key and message give the same signature.
    Botan::PK_Signer signer(*key, Botan::system_rng(), "EMSA1(SHA-256)", Botan::DER_SEQUENCE);
    sig = signer.sign_message(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                              Botan::system_rng());
  }
  key.reset();
  return base64_encode(sig.data(), sig.size());
}

Status device_key_delete(SecretStore& store, const std::string& device_id) {
  if (auto s = check_device_id(device_id); !s) return s;
  return store.remove(kDeviceKeyPrefix + device_id);
}

}  // namespace vorna
