#include "db/store_open.h"

#include <string>
#include <vector>

#include <sqlite3.h>

#include "crypto/crypto.h"
#include "db/db.h"
#include "db/db_batch.h"
#include "db/db_commands.h"
#include "db/store_file.h"
#include "lib/dispatcher.h"
#include "lib/run_blocking.h"
#include "plugins/kv_store.h"
#include "secrets/keychain.h"
#include "util/encoding.h"

namespace vorna {

namespace {

Json::json_pointer pointer_arg(const Args& a, const Json& from, const char* key) {
  const std::string text = Args(a.command(), from).text(key);
  try {
    return Json::json_pointer(text);
  } catch (const std::exception&) {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + a.command() +
                   "`: not a JSON pointer");
  }
}

// A value of the settings record at `where`, or nothing when the record has none there.
const Json* at_pointer(const Json& record, const Json::json_pointer& where) {
  if (!record.contains(where)) return nullptr;
  return &record.at(where);
}

struct Recipe {
  std::vector<std::string> prepare;
  Json read = Json::array();  // [{sql, params}]
};

Recipe recipe_of(const Args& a, const Json& store) {
  Args s(a.command(), store);
  Recipe r;
  if (auto p = s.opt_text_list("prepare")) r.prepare = std::move(*p);
  if (auto list = s.opt_list("read")) {
    for (const auto& one : *list) {
      Args q(a.command(), one);
      Json params = q.opt_list("params").value_or(Json::array());
      r.read.push_back(Json{{"sql", q.text("sql")}, {"params", std::move(params)}});
    }
  }
  return r;
}

// Which database file and keychain entry to open: given outright, or read from the settings
// record through JSON pointers, and then only when the record's `when` values all match and
// nothing stands at any of its `absent` pointers.
struct Target {
  std::string path;
  std::string secret;
};

std::optional<Target> target_of(const Args& a, const Json& store, const Json* record) {
  Args s(a.command(), store);
  if (!store.contains("from")) return Target{s.text("path"), s.text("secret")};
  const Json& from = store.at("from");
  if (!from.is_object()) throw ArgError("invalid args `from` for command `" + a.command() + "`");
  if (!record || !record->is_object()) return std::nullopt;
  if (auto when = from.find("when"); when != from.end()) {
    if (!when->is_object()) throw ArgError("invalid args `when` for command `" + a.command() + "`");
    for (auto it = when->begin(); it != when->end(); ++it) {
      Json::json_pointer where;
      try {
        where = Json::json_pointer(it.key());
      } catch (const std::exception&) {
        throw ArgError("invalid args `when` for command `" + a.command() + "`: not a JSON pointer");
      }
      const Json* found = at_pointer(*record, where);
      if (!found || *found != it.value()) return std::nullopt;
    }
  }
  if (auto absent = from.find("absent"); absent != from.end()) {
    if (!absent->is_array()) throw ArgError("invalid args `absent` for command `" + a.command() + "`");
    for (const auto& where : *absent) {
      if (!where.is_string()) throw ArgError("invalid args `absent` for command `" + a.command() + "`");
      Json::json_pointer p;
      try {
        p = Json::json_pointer(where.get<std::string>());
      } catch (const std::exception&) {
        throw ArgError("invalid args `absent` for command `" + a.command() + "`: not a JSON pointer");
      }
      const Json* found = at_pointer(*record, p);
      if (found && !found->is_null()) return std::nullopt;
    }
  }
  const Json* path = at_pointer(*record, pointer_arg(a, from, "path"));
  const Json* secret = at_pointer(*record, pointer_arg(a, from, "secret"));
  if (!path || !secret || !path->is_string() || !secret->is_string()) return std::nullopt;
  const auto& p = path->get_ref<const std::string&>();
  const auto& k = secret->get_ref<const std::string&>();
  if (p.empty() || k.empty()) return std::nullopt;
  return Target{p, k};
}

// Sixteen hex characters that tell whether a later key is the same one, without saying anything
// useful about the key itself.
std::string key_check(const std::string& key) {
  static constexpr char kLabel[] = "vorna store key check";
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Sha256 h;
  h.update(reinterpret_cast<const uint8_t*>(kLabel), sizeof kLabel);
  h.update(reinterpret_cast<const uint8_t*>(lower.data()), lower.size());
  auto digest = h.finish();
  secure_wipe(lower.data(), lower.size());
  return hex_lower(digest.data(), 8);
}

// A store that was ever set up holds at least its first page. An empty file would open with any
// key as a new, empty database, and have the store's tables made in it.
bool empty_file(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0 && !ec;
}

// Whether the file's own bytes show that it cannot be an encrypted store, whatever the key: cut
// short of a whole page, or a plain database.
bool plainly_not_a_store(const std::filesystem::path& file) {
  const StoreFile state = inspect_store_file(file, std::string());
  return state == StoreFile::cut || state == StoreFile::plain;
}

// Whether `key` opens the file's first page. The key is checked against every page it reads, so
// a first page that opens while the store as a whole does not means the key is the store's own and
// pages behind the first are missing or spoilt. Read only: finding out writes nothing.
bool first_page_opens(const std::filesystem::path& file, const std::string& key) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (opened != SQLITE_OK) return false;
  // Only a key that reached the wrong-key answer comes here: it passed the check for hex digits.
  std::string stmt = "PRAGMA key = \"x'" + key + "'\";";
  const bool keyed = exec_batch(raw, stmt).ok();
  secure_wipe(stmt.data(), stmt.size());
  if (!keyed) return false;
  // The header's schema counter lives on the first page. SQLCipher answers "not a database" when
  // that page does not open with the key; "malformed" means it opened and the header names pages
  // the file no longer holds.
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(raw, "PRAGMA schema_version", -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  sqlite3_finalize(st);
  return rc == SQLITE_ROW || (rc & 0xff) == SQLITE_CORRUPT;
}

Json open_store(AppContext& ctx, const std::filesystem::path& dir, const Target& target,
                const Recipe& recipe) {
  Json out{{"path", target.path}, {"secret", target.secret}};
  auto fail = [&](const char* stage, const std::string& message) {
    out["failed"] = stage;
    out["error"] = message;
    return out;
  };

  if (!secret_name_ok(target.secret)) return fail("keychain", kSecretNameMessage);
  if (!ctx.secrets.store) return fail("keychain", keychain_error(true, "no keychain is configured").message);
  auto stored = ctx.secrets.store->get(target.secret);
  if (!stored) return fail("keychain", stored.error());
  if (!*stored) return fail("no-key", "");
  std::string key = std::move(**stored);
  out["keyCheck"] = key_check(key);
  if (auto full = resolve_db_path(dir, target.path); full && empty_file(*full)) {
    secure_wipe(key.data(), key.size());
    fail("open", "The store file is empty");
    out["damaged"] = true;
    return out;
  }

  // A file cut short, or whose last page does not read with the key that opens its first, is
  // damaged before anything opens it: the opening would take it for a store, and the page's set-up
  // statements would then write into it.
  if (auto full = resolve_db_path(dir, target.path); full && damaged(inspect_store_file(*full, key))) {
    secure_wipe(key.data(), key.size());
    fail("open", kStoreDamaged);
    out["damaged"] = true;
    return out;
  }

  Status opened = open_into(ctx.db, dir, target.path, key);
  if (!opened) {
    fail("open", opened.error());
    const bool refused = opened.error().find("wrong key") != std::string::npos;
    if (auto full = resolve_db_path(dir, target.path);
        full && refused && (plainly_not_a_store(*full) || first_page_opens(*full, key))) {
      out["damaged"] = true;
    }
    secure_wipe(key.data(), key.size());
    return out;
  }
  secure_wipe(key.data(), key.size());

  for (const auto& sql : recipe.prepare) {
    auto done = run_statement(ctx.db, sql, Json::array());
    if (!done) {
      close_open(ctx.db);
      return fail("prepare", done.error());
    }
  }
  // Each read answers on its own: one that fails (a table an older file lacks) leaves the others,
  // and the page decides what the file is from all of them. They are held to what a read may do,
  // as any other read: a BEGIN among them would leave the store inside a transaction that every
  // later write then waits on.
  Json rows = Json::array();
  for (const auto& q : recipe.read) {
    auto got = read_rows(ctx.db, q.at("sql").get<std::string>(), q.at("params"));
    rows.push_back(got ? *got : Json{{"error", got.error()}});
  }
  out["rows"] = std::move(rows);
  return out;
}

Json read_settings(const std::filesystem::path& dir, const Args& a, const Json& spec) {
  Args s(a.command(), spec);
  const std::string name = s.text("path");
  const std::string key = s.text("key");
  if (!valid_store_name(name)) return Json{{"error", "Invalid store name: " + name}};
  auto data = read_store_file(dir / name);
  if (!data) return Json{{"error", data.error()}};
  auto it = data->find(key);
  return Json{{"value", it == data->end() ? Json(nullptr) : *it}};
}

Json read_secrets(AppContext& ctx, const std::vector<std::string>& names) {
  if (!ctx.secrets.store) return Json{{"error", keychain_error(true, "no keychain is configured").message}};
  Json values = Json::object();
  for (const auto& name : names) {
    if (!secret_name_ok(name)) return Json{{"error", kSecretNameMessage}};
    auto v = ctx.secrets.store->get(name);
    if (!v) return Json{{"error", v.error()}};
    values[name] = *v ? Json(**v) : Json(nullptr);
  }
  return Json{{"values", std::move(values)}};
}

}  // namespace

void add_store_open_command(CommandTable& t) {
  t.task("store_open", [](Invocation& in) -> Result<Json> {
    const auto settings = in.args.opt_object("settings");
    const auto store = in.args.opt_object("store");
    const auto secrets = in.args.opt_text_list("secrets");
    const Recipe recipe = store ? recipe_of(in.args, *store) : Recipe{};

    auto dir = resolve_data_dir(*in.ctx.app);
    if (!dir) return dir.take_error();
    AppContext& ctx = in.ctx;
    const Args& a = in.args;
    return run_blocking([&]() -> Result<Json> {
      Json answer = Json::object();
      Json record;
      if (settings) {
        Json read = read_settings(*dir, a, *settings);
        if (read.contains("value")) record = read["value"];
        answer["settings"] = std::move(read);
      }
      answer["store"] = nullptr;
      if (store) {
        if (auto target = target_of(a, *store, settings ? &record : nullptr)) {
          answer["store"] = open_store(ctx, *dir, *target, recipe);
        }
      }
      if (secrets) answer["secrets"] = read_secrets(ctx, *secrets);
      return answer;
    });
  });
}

}  // namespace vorna
