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

// Every keychain command takes a checked name and works on the invocation's keychain inside the
// task's failure guard; the work gets the arguments for anything more it needs.
using KeychainWork = std::function<Result<Json>(SecretStore& store, const Secrets& secrets,
                                                const std::string& name, const Args& args)>;

void keychain_task(CommandTable& t, const char* command, KeychainWork work) {
  t.task(command, [work = std::move(work)](Invocation& in) -> Result<Json> {
    std::string name = in.args.text("name");
    if (!secret_name_ok(name)) return err(kSecretNameMessage);
    Secrets secrets = clone_secrets(in);
    return run_blocking([&]() -> Result<Json> {
      auto store = store_of(secrets);
      if (!store) return store.take_error();
      return work(**store, secrets, name, in.args);
    });
  });
}

Result<Json> null_or_error(const Result<void>& s) {
  if (!s) return s.take_error();
  return Json(nullptr);
}

}  // namespace

void add_secret_commands(CommandTable& t) {
  keychain_task(t, "secret_get", [](SecretStore& store, const Secrets&, const std::string& name,
                                    const Args&) -> Result<Json> {
    auto v = store.get(name);
    if (!v) return v.take_error();
    if (!*v) return Json(nullptr);
    return Json(**v);
  });

  keychain_task(t, "secret_set", [](SecretStore& store, const Secrets&, const std::string& name,
                                    const Args& args) -> Result<Json> {
    return null_or_error(store.set(name, args.text("value")));
  });

  keychain_task(t, "secret_delete", [](SecretStore& store, const Secrets&, const std::string& name,
                                       const Args&) -> Result<Json> {
    return null_or_error(store.remove(name));
  });

  keychain_task(t, "secret_get_or_create", [](SecretStore& store, const Secrets& secrets,
                                              const std::string& name, const Args&) -> Result<Json> {
    // Held across read, creation and write so that concurrent calls for a new name agree on
    // one value.
    std::lock_guard<std::mutex> hold(*secrets.lock);
    auto existing = store.get(name);
    if (!existing) return existing.take_error();
    if (*existing) return Json(**existing);
    auto raw = random_array<32>();
    std::string value = hex_lower(raw.data(), raw.size());
    secure_wipe(raw.data(), raw.size());
    auto s = store.set(name, value);
    if (!s) return s.take_error();
    return Json(value);
  });
}

}  // namespace vorna
