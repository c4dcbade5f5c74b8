#pragma once
// The registry of named commands and the dispatch of a page's call to its body.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db_state.h"
#include "lib/app_handle.h"
#include "lib/blocking_pool.h"
#include "lifecycle/close_guard.h"
#include "secrets/secret_store.h"
#include "util/json.h"
#include "util/result.h"

namespace vorna {

// Answers the page exactly once: ok with a value, or an error value (a JSON string for the
// program's own messages).
using Responder = std::function<void(bool ok, const Json& value)>;

struct Call {
  std::string name;
  Json args;            // the page's argument object
  std::string window;   // label of the calling window
  Responder respond;
};

class CommandTable;

// Everything the commands share; created once per process, in the order the shell registers it.
struct AppContext {
  AppContext(std::shared_ptr<AppHandle> app, std::shared_ptr<SecretStore> store);
  ~AppContext();

  std::shared_ptr<AppHandle> app;
  CloseGuard guard;
  DbState db;
  Secrets secrets;
  BlockingPool pool;
  std::unique_ptr<CommandTable> commands;
};

// Thrown while taking arguments out of a call; its text is the answer.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed access to one call's argument object. Each getter throws ArgError with the shell's
// invalid-arguments text when the key is missing or of the wrong type.
class Args {
 public:
  Args(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> opt_boolean(const char* key) const;
  std::optional<std::vector<std::string>> opt_text_list(const char* key) const;
  // A list of any JSON values (elements are checked by the command).
  std::optional<Json> opt_list(const char* key) const;
  // An object of any JSON values (its keys are checked by the command).
  std::optional<Json> opt_object(const char* key) const;

  const std::string& command() const { return command_; }

 private:
  const Json* find(const char* key) const;
  [[noreturn]] void missing(const char* key) const;
  [[noreturn]] void wrong_type(const char* key, const Json& v, const char* expected) const;

  std::string command_;
  const Json& args_;
};

struct Invocation {
  AppContext& ctx;
  const Args& args;
  const std::string& window;
};

using CommandFn = std::function<Result<Json>(Invocation&)>;

struct CommandSpec {
  bool on_main = false;
  CommandFn fn;
};

class CommandTable {
 public:
  // Runs inside the dispatcher on the calling (main) thread.
  void main(const std::string& name, CommandFn fn);
  // Runs as a task on the blocking pool.
  void task(const std::string& name, CommandFn fn);
  const CommandSpec* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec> table_;
};

// Each module adds its commands. The shell layer may add more afterwards (the host adds its own
// test commands).
void add_app_commands(CommandTable& t);       // lib, lifecycle
void add_file_commands(CommandTable& t);      // files
void add_db_commands(CommandTable& t);        // db
void add_secret_commands(CommandTable& t);    // secrets
void add_key_commands(CommandTable& t);       // keys
void add_crypto_commands(CommandTable& t);    // crypto
void add_backup_commands(CommandTable& t);    // backup

// Returns false when the name is not a command; the caller then answers
// not_found_message(name) itself.
bool invoke_handler(AppContext& ctx, Call call);
std::string not_found_message(const std::string& name);

// The data directory: the platform folder for the identifier, then "vorna", created on demand.
Result<std::filesystem::path> resolve_data_dir(AppHandle& app);

// Converts a path to text for the page; unrepresentable bytes become U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace vorna
