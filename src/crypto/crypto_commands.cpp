/*
 * Registers four commands that expose password hashing and recovery of a key to callers passing
 * text arguments. Each handler copies its arguments into local strings, runs the slow Argon2 work
 * inside run_blocking and turns the outcome into JSON. Failures travel back as the error of the
 * Result, except in verification, which has only true or false to report.
 */
#include "crypto/password.h"
#include "crypto/recovery.h"
#include "lib/run_blocking.h"
#include "lib/dispatcher.h"

namespace vorna {

void add_crypto_commands(CommandTable& t) {
  t.task("hash_password", [](Invocation& in) -> Result<Json> {
    std::string password = in.args.text("password");
    // The lambda captures by reference, so the string must outlive it; returning run_blocking's
    // result directly keeps it in scope.
    return run_blocking([&]() -> Result<Json> {
      auto h = hash_password(password);
      if (!h) return h.take_error();
      return Json(*h);
    });
  });

  t.task("verify_password", [](Invocation& in) -> Result<Json> {
    std::string password = in.args.text("password");
    std::string hash = in.args.text("hash");
    return run_blocking([&]() -> Result<Json> { return Json(verify_password(password, hash)); });
  });

  t.task("recovery_wrap", [](Invocation& in) -> Result<Json> {
    std::string key = in.args.text("key");
    return run_blocking([&]() -> Result<Json> {
      auto w = recovery_wrap(key);
      if (!w) return w.take_error();
      Json out = Json::object();
      out["code"] = w->code;
      out["blob"] = w->blob;
      return out;
    });
  });

  t.task("recovery_unwrap", [](Invocation& in) -> Result<Json> {
    std::string code = in.args.text("code");
    std::string blob = in.args.text("blob");
    return run_blocking([&]() -> Result<Json> {
      auto k = recovery_unwrap(code, blob);
      if (!k) return k.take_error();
      return Json(*k);
    });
  });
}

}  // namespace vorna
