/*
 * Exposes the device key functions as commands that run off the main thread. Each body reads its
 * arguments first, then inside run_blocking checks the identifier and the store before it touches
 * a key, so a bad identifier gives the same error whether or not a keychain is configured.
 */
#include "lib/run_blocking.h"
#include "keys/device_key.h"
#include "lib/dispatcher.h"
#include "secrets/keychain.h"

namespace vorna {

namespace {

// Must pass before secrets.store is used, since the bodies below dereference it.
Status have_store(const Secrets& s) {
  if (!s.store) return keychain_error(true, "no keychain is configured");
  return {};
}

}  // namespace

void add_key_commands(CommandTable& t) {
  t.task("device_key_ensure", [](Invocation& in) -> Result<Json> {
    std::string device_id = in.args.text("deviceId");
    // The copy still refers to the same mutex, so concurrent calls for one device take turns
    // creating its key.
    Secrets secrets = in.ctx.secrets;
    return run_blocking([&]() -> Result<Json> {
      if (auto s = check_device_id(device_id); !s) return s.take_error();
      if (auto s = have_store(secrets); !s) return s.take_error();
      auto pub = device_key_ensure(secrets, device_id);
      if (!pub) return pub.take_error();
      return Json(*pub);
    });
  });

  t.task("device_key_sign", [](Invocation& in) -> Result<Json> {
    std::string device_id = in.args.text("deviceId");
    std::string message = in.args.text("message");
    Secrets secrets = in.ctx.secrets;
    return run_blocking([&]() -> Result<Json> {
      if (auto s = check_device_id(device_id); !s) return s.take_error();
      if (auto s = have_store(secrets); !s) return s.take_error();
      // Signing does not create a key: a device without one gets an error until device_key_ensure
      // has run.
      auto sig = device_key_sign(*secrets.store, device_id, message);
      if (!sig) return sig.take_error();
      return Json(*sig);
    });
  });

  t.task("device_key_delete", [](Invocation& in) -> Result<Json> {
    std::string device_id = in.args.text("deviceId");
    Secrets secrets = in.ctx.secrets;
    return run_blocking([&]() -> Result<Json> {
      if (auto s = check_device_id(device_id); !s) return s.take_error();
      if (auto s = have_store(secrets); !s) return s.take_error();
      auto s = device_key_delete(*secrets.store, device_id);
      if (!s) return s.take_error();
      return Json(nullptr);
    });
  });
}

}  // namespace vorna
