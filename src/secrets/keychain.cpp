// The keychain store over the freedesktop Secret Service (libsecret): one item per secret,
// found by the attributes service = "com.vorna.desktop" and username = the secret name.
#include <libsecret/secret.h>

#include <cstring>

#include "crypto/crypto.h"
#include "secrets/keychain.h"
#include "secrets/secret_store.h"
#include "util/text.h"

namespace vorna {

namespace {

constexpr const char* kService = "com.vorna.desktop";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.vorna.desktop",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Owns a GError and frees it on every path.
struct ErrorSlot {
  GError* e = nullptr;
  ~ErrorSlot() {
    if (e) g_error_free(e);
  }
};

// Owns the attribute table; the strings it points at outlive it.
struct Attributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  explicit Attributes(const std::string& name) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(kService));
    g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(name.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

bool service_unavailable(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_FAILED:
      case G_DBUS_ERROR_NO_MEMORY:
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_IO_ERROR:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_LIMITS_EXCEEDED:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  if (e->domain == G_IO_ERROR) {
    // Reaching the bus failed, or the user dismissed an unlock prompt. An unmapped error sent
    // back by the service, or bad data, is a fault of the request instead.
    return e->code != G_IO_ERROR_DBUS_ERROR && e->code != G_IO_ERROR_INVALID_DATA &&
           e->code != G_IO_ERROR_INVALID_ARGUMENT;
  }
  // A locked keyring that could not be unlocked is a refusal of access.
  return e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED;
}

Error from_gerror(const GError* e) {
  const std::string detail = e->message ? to_valid_utf8(e->message) : "unknown error";
  return keychain_error(service_unavailable(e), detail);
}

// Attribute values travel as D-Bus strings: valid UTF-8 and no NUL, which would cut the name
// short and let two names share one entry.
Status check_name(const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    return keychain_error(false, "the secret name contains a NUL character");
  }
  if (!is_valid_utf8(name)) return keychain_error(false, "the secret name is not valid UTF-8");
  return {};
}

class KeychainStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& name) override {
    if (auto s = check_name(name); !s) return s.take_error();
    Attributes attrs(name);
    ErrorSlot error;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs.table, nullptr, &error.e);
    if (error.e) {
      if (value) secret_value_unref(value);
      return from_gerror(error.e);
    }
    if (!value) return std::optional<std::string>{};
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    std::string text(data ? data : "", data ? len : 0);
    secret_value_unref(value);
    if (!is_valid_utf8(text)) {
      secure_wipe(text.data(), text.size());
      return keychain_error(false, "the stored value is not valid UTF-8 text");
    }
    return std::optional<std::string>{std::move(text)};
  }

  Status set(const std::string& name, const std::string& value) override {
    if (auto s = check_name(name); !s) return s;
    if (!is_valid_utf8(value)) return keychain_error(false, "the value is not valid UTF-8 text");
    if (utf16_length(value) > kMaxSecretUtf16Units) {
      return keychain_error(false, "the value is longer than the keychain accepts (" +
                                       std::to_string(kMaxSecretUtf16Units) +
                                       " UTF-16 code units)");
    }
    Attributes attrs(name);
    const std::string label = name + "." + kService;
    // The library copies the value into its own non-pageable memory, which it wipes on release.
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()),
                                           "text/plain");
    ErrorSlot error;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                           label.c_str(), secret, nullptr, &error.e);
    secret_value_unref(secret);
    if (error.e) return from_gerror(error.e);
    if (!ok) return keychain_error(false, "the keychain did not store the value");
    return {};
  }

  Status remove(const std::string& name) override {
    if (auto s = check_name(name); !s) return s;
    Attributes attrs(name);
    ErrorSlot error;
    // FALSE without an error means there was nothing to remove, which counts as done.
    secret_password_clearv_sync(schema(), attrs.table, nullptr, &error.e);
    if (error.e) return from_gerror(error.e);
    return {};
  }
};

}  // namespace

size_t utf16_length(std::string_view utf8) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    auto c = utf8_next(utf8, pos);
    units += (c && *c >= 0x10000) ? 2 : 1;
  }
  return units;
}

Error keychain_error(bool unavailable, const std::string& detail) {
  if (unavailable) {
    return err("The operating system keychain is unavailable or access was denied: " + detail);
  }
  return err("Keychain error: " + detail);
}

std::shared_ptr<SecretStore> make_keychain_store() { return std::make_shared<KeychainStore>(); }

}  // namespace vorna
