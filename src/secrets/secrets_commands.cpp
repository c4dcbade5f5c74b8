#include "crypto/crypto.h"
#include "lib/run_blocking.h"
#include "lib/dispatcher.h"
#include "secrets/keychain.h"

namespace vorna {

namespace {

// Secrets owned by the task: the store handle and the lock handle, cloned before the body.
Secrets clone_secrets(const Invocation& in) { return in.ctx.secrets; }

Result<std::shared_ptr<SecretStore>> store_of(const Secrets& s) {
  if (!s.store) return keychain_error(true, "no keychain is configured");
  return s.store;
}

}  // namespace

void add_secret_commands(CommandTable& t) {
  t.task("secret_get", [](Invocation& in) -> Result<Json> {
    std::string name = in.args.text("name");
    if (!secret_name_ok(name)) return err(kSecretNameMessage);
    Secrets secrets = clone_secrets(in);
    return run_blocking([&]() -> Result<Json> {
      auto store = store_of(secrets);
      if (!store) return store.take_error();
      auto v = (*store)->get(name);
      if (!v) return v.take_error();
      if (!*v) return Json(nullptr);
      return Json(**v);
    });
  });

  t.task("secret_set", [](Invocation& in) -> Result<Json> {
    std::string name = in.args.text("name");
    std::string value = in.args.text("value");
    if (!secret_name_ok(name)) return err(kSecretNameMessage);
    Secrets secrets = clone_secrets(in);
    return run_blocking([&]() -> Result<Json> {
      auto store = store_of(secrets);
      if (!store) return store.take_error();
      auto s = (*store)->set(name, value);
      if (!s) return s.take_error();
      return Json(nullptr);
    });
  });

  t.task("secret_delete", [](Invocation& in) -> Result<Json> {
    std::string name = in.args.text("name");
    if (!secret_name_ok(name)) return err(kSecretNameMessage);
    Secrets secrets = clone_secrets(in);
    return run_blocking([&]() -> Result<Json> {
      auto store = store_of(secrets);
      if (!store) return store.take_error();
      auto s = (*store)->remove(name);
      if (!s) return s.take_error();
      return Json(nullptr);
    });
  });

  t.task("secret_get_or_create", [](Invocation& in) -> Result<Json> {
    std::string name = in.args.text("name");
    Secrets secrets = clone_secrets(in);
    return run_blocking([&]() -> Result<Json> {
      if (!secret_name_ok(name)) return err(kSecretNameMessage);
      auto store = store_of(secrets);
      if (!store) return store.take_error();
      // Held across read, creation and write so that concurrent calls for a new name agree on
      // one value.
      std::lock_guard<std::mutex> hold(*secrets.lock);
      auto existing = (*store)->get(name);
      if (!existing) return existing.take_error();
      if (*existing) return Json(**existing);
      auto raw = random_array<32>();
      std::string value = hex_lower(raw.data(), raw.size());
      secure_wipe(raw.data(), raw.size());
      auto s = (*store)->set(name, value);
      if (!s) return s.take_error();
      return Json(value);
    });
  });
}

}  // namespace vorna
