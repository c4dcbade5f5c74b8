/*
 * Finds the command a call names, runs its body and answers through the call's respond function.
 * AppContext fills the table at construction; invoke_handler then runs a body at once on the
 * calling thread or hands it to the blocking pool. Bodies read arguments through Args, whose
 * failures travel as ArgError, and run_call turns exceptions and returned errors into a failed
 * answer. The functions at the end locate and create the data folder.
 */
#include "lib/dispatcher.h"

#include <cstdlib>
#include <system_error>

#include "lib/run_blocking.h"
#include "util/text.h"

namespace vorna {

// ---- arguments ------------------------------------------------------------------------------

namespace {

// Words a JSON value for a type error: 5 gives the word integer and the number, while an array or
// object gives only "sequence" or "map", without its contents.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + dump_json(v) + "`";
    case Json::value_t::number_float: return "floating point `" + dump_json(v) + "`";
    case Json::value_t::string: return "string " + clipped(dump_json(v));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

// A key present with the value null gives a pointer to that null, not nullptr; the readers below
// rely on this to tell null from absent.
const Json* Args::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// Has to throw: callers dereference the null pointer from find right after this call if it
// returns.
void Args::missing(const char* key) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ +
                 "`: command " + command_ + " missing required key " + key);
}

void Args::wrong_type(const char* key, const Json& v, const char* expected) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ +
                 "`: invalid type: " + describe(v) + ", expected " + expected);
}

// A null value is reported as a wrong type, not as a missing key.
std::string Args::text(const char* key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (!v->is_string()) wrong_type(key, *v, "a string");
  return v->get<std::string>();
}

// Absent and null both mean not given, but a value of another type still throws rather than being
// ignored.
std::optional<std::string> Args::opt_text(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong_type(key, *v, "a string");
  return v->get<std::string>();
}

bool Args::boolean(const char* key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (!v->is_boolean()) wrong_type(key, *v, "a boolean");
  return v->get<bool>();
}

std::optional<bool> Args::opt_boolean(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) wrong_type(key, *v, "a boolean");
  return v->get<bool>();
}

// An empty array gives an empty list, which differs from nullopt. One bad element refuses the
// whole list: for ["a", 3] the error describes the 3, not the array.
std::optional<std::vector<std::string>> Args::opt_text_list(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) wrong_type(key, *v, "a sequence");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) wrong_type(key, e, "a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Checks only that the value is an array; its elements are left for the command to check.
std::optional<Json> Args::opt_list(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) wrong_type(key, *v, "a sequence");
  return *v;
}

std::optional<Json> Args::opt_object(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) wrong_type(key, *v, "a map");
  return *v;
}

// ---- table ----------------------------------------------------------------------------------

void CommandTable::main(const std::string& name, CommandFn fn) {
  // Registering a name again replaces the earlier entry. The true flag makes invoke_handler run
  // the body on its own thread, so a slow body holds up the caller.
  table_[name] = CommandSpec{true, std::move(fn)};
}

void CommandTable::task(const std::string& name, CommandFn fn) {
  table_[name] = CommandSpec{false, std::move(fn)};
}

// The pointer leads into the table and a pool job keeps using it, so entries must not be replaced
// or removed while calls run.
const CommandSpec* CommandTable::find(const std::string& name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, spec] : table_) out.push_back(name);
  return out;
}

AppContext::AppContext(std::shared_ptr<AppHandle> a, std::shared_ptr<SecretStore> store)
    : app(std::move(a)), db(make_db_state()), commands(std::make_unique<CommandTable>()) {
  secrets.store = std::move(store);
  add_app_commands(*commands);
  add_file_commands(*commands);
  add_db_commands(*commands);
  add_secret_commands(*commands);
  add_key_commands(*commands);
  add_crypto_commands(*commands);
  add_backup_commands(*commands);
}

// Pool jobs hold a reference to this context and a pointer into its table. Waiting here, before
// the members are destroyed, keeps both valid until the last job ends.
AppContext::~AppContext() { pool.wait_idle(); }

// ---- dispatch -------------------------------------------------------------------------------

namespace {

void run_call(AppContext& ctx, const CommandSpec& spec, Call& call) {
  Result<Json> result = err("");
  try {
    Args args(call.name, call.args);
    Invocation inv{ctx, args, call.window};
    result = spec.fn(inv);
  } catch (const ArgError& e) {
    // Argument errors reach the caller word for word; other exceptions are wrapped with a task id
    // below.
    result = err(e.what());
  } catch (...) {
    result = err(task_failed_message(next_task_id(), std::current_exception()));
  }
  // A separate try, so that a failure while answering is not taken for a failure of the command
  // and answered a second time.
  try {
    if (result.ok()) {
      call.respond(true, result.value());
    } else {
      call.respond(false, Json(result.error()));
    }
  } catch (...) {
    // A page that has gone away cannot be answered; the next call is served normally.
  }
}

}  // namespace

// True means the command exists, even if it failed or could not be started. On false, respond has
// not been called and the answer is left to the caller.
bool invoke_handler(AppContext& ctx, Call call) {
  const CommandSpec* spec = ctx.commands->find(call.name);
  if (!spec) return false;
  if (spec->on_main) {
    run_call(ctx, *spec, call);
    return true;
  }
  // Shared because the job needs the call after this function returns, and the catch below still
  // needs it when submit throws and drops the job.
  auto owned = std::make_shared<Call>(std::move(call));
  try {
    ctx.pool.submit([&ctx, spec, owned] { run_call(ctx, *spec, *owned); });
  } catch (...) {
    // The body cannot be started: this call fails and the program carries on.
    try {
      owned->respond(false, Json(task_failed_message(next_task_id(), std::current_exception())));
    } catch (...) {
    }
  }
  return true;
}

std::string not_found_message(const std::string& name) { return "Command " + clipped(name) + " not found"; }

// ---- data directory -------------------------------------------------------------------------

Result<std::filesystem::path> AppHandle::app_data_root() {
  // The XDG rule: $XDG_DATA_HOME when absolute, else $HOME/.local/share.
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // With no usable XDG_DATA_HOME, a HOME that is unset, empty or relative is an error, so the
    // data folder does not depend on the working directory.
    if (!home || !*home || !std::filesystem::path(home).is_absolute()) return err("unknown path");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kAppIdentifier;
}

Result<std::filesystem::path> resolve_data_dir(AppHandle& app) {
  auto root = app.app_data_root();
  if (!root) return err("Cannot find the app data directory: " + root.error());
  // With HOME "/home/u" and no XDG_DATA_HOME this is
  // "/home/u/.local/share/com.vorna.desktop/vorna".
  std::filesystem::path dir = *root / "vorna";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Catches a path that exists but is not a folder, in case create_directories reported no error.
  // The last test keeps an error set by is_directory itself from being overwritten with
  // file_exists.
  if (!ec && !std::filesystem::is_directory(dir, ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return err("Cannot create " + path_text(dir) + ": " + ec.message());
  return dir;
}

// Linux paths are plain bytes while JSON text must be UTF-8, so use this for answers and messages,
// not for opening files.
std::string path_text(const std::filesystem::path& p) { return to_valid_utf8(p.native()); }

}  // namespace vorna
