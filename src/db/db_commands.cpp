#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/run_blocking.h"
#include "db/db.h"
#include "db/db_commands.h"
#include "db/store_open.h"
#include "db/sql_fence.h"
#include "lib/dispatcher.h"
#include "util/encoding.h"
#include "util/text.h"

namespace vorna {

namespace {

constexpr const char* kNotOpen = "Database is not open";
constexpr const char* kBadParam = "Parameters must be string, number or null";
constexpr const char* kNoStatement = "The SQL text holds no statement";

class Stmt {
 public:
  Stmt() = default;
  ~Stmt() { reset(); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* get() const { return p_; }
  sqlite3_stmt** out() { return &p_; }
  void reset() {
    sqlite3_finalize(p_);
    p_ = nullptr;
  }

 private:
  sqlite3_stmt* p_ = nullptr;
};

}  // namespace

// ---- opening --------------------------------------------------------------------------------

Status open_into(const DbState& state, const std::filesystem::path& data_dir,
                 const std::string& name, const std::optional<std::string>& key) {
  auto full = resolve_db_path(data_dir, name);
  if (!full) return full.take_error();

  std::lock_guard lk(state->lock);
  // Whatever was open is closed first, even when the new file then fails to open.
  state->open.reset();

  auto conn = open_encrypted(*full, key);
  if (!conn) return conn.take_error();
  sqlite3* db = conn->get();

  if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) return err(db_error_text(db));
  {
    Stmt st;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, st.out(), nullptr) != SQLITE_OK) {
      return err(db_error_text(db));
    }
    const int rc = st.get() ? sqlite3_step(st.get()) : SQLITE_DONE;
    if (rc == SQLITE_ROW) {
      (void)sqlite3_column_text(st.get(), 0);  // the reported mode is not checked
    } else if (rc != SQLITE_DONE) {
      return err(db_error_text(db));
    }
  }
  if (auto s = exec_batch(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"); !s) {
    return s.take_error();
  }

  install_sql_fence(db);
  state->open.emplace(std::move(*full), conn->release());
  return {};
}

void close_open(const DbState& state) {
  std::lock_guard lk(state->lock);
  if (!state->open) return;
  // The planner's statistics are brought up to date here, after a session's work, rather than at
  // opening, where they would hold up the sign-in screen. A failure only leaves them as they were.
  (void)exec_batch(state->open->connection, kOptimize);
  state->open.reset();
}

namespace {

// ---- statements -----------------------------------------------------------------------------

// Checks every element before anything is prepared, so a bad list executes nothing.
Status check_params(const Json& params) {
  for (const auto& v : params) {
    if (v.is_array() || v.is_object()) return err(kBadParam);
  }
  return {};
}

// Prepares the first statement of `sql`; `tail` receives where the rest of the text begins.
Status prepare_first(sqlite3* db, const std::string& sql, Stmt& st, const char** tail) {
  if (sql.size() > static_cast<size_t>(INT_MAX)) return err("string or blob too big");
  const char* p = sql.data();
  const char* end = p + sql.size();
  for (;;) {
    const char* rest = nullptr;
    if (fenced_prepare(db, p, static_cast<int>(end - p), st.out(), &rest) != SQLITE_OK) {
      // SQLite's own text may quote a whole token ("unrecognized token: ..."), and the SQL is
      // echoed after it: both are cut, so a huge statement gets a short answer.
      std::string msg = statement_error(db);
      const int offset = sqlite3_error_offset(db);
      if (offset >= 0 && msg != kStatementNotAllowed) {
        msg += " in " + clipped(sql) + " at offset " + std::to_string(offset + (p - sql.data()));
      }
      st.reset();
      return err(std::move(msg));
    }
    if (st.get()) {
      *tail = rest;
      return {};
    }
    // Nothing but white space, comments or semicolons was consumed; go on from there.
    if (!rest || rest <= p || rest >= end) return err(kNoStatement);
    p = rest;
  }
}

// Whether anything but white space, comments and semicolons follows. SQLite stops reading at
// a NUL byte, so text after one does not count.
bool holds_further_statement(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    if (c == '\0') return false;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
      ++p;
    } else if (c == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/')) ++p;
      p = p < end ? p + 2 : end;
    } else {
      return true;
    }
  }
  return false;
}

Status bind_params(sqlite3* db, sqlite3_stmt* st, const Json& params) {
  const int needed = sqlite3_bind_parameter_count(st);
  if (params.size() != static_cast<size_t>(needed)) {
    const size_t got = std::min(params.size(), static_cast<size_t>(needed) + 1);
    return err("Wrong number of parameters passed to query. Got " + std::to_string(got) +
               ", needed " + std::to_string(needed));
  }
  int index = 1;
  for (const auto& v : params) {
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Json::value_t::null: rc = sqlite3_bind_null(st, index); break;
      case Json::value_t::boolean: rc = sqlite3_bind_int64(st, index, v.get<bool>() ? 1 : 0); break;
      case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(st, index, v.get<int64_t>());
        break;
      case Json::value_t::number_unsigned: {
        const uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          rc = sqlite3_bind_int64(st, index, static_cast<int64_t>(u));
        } else {
          rc = sqlite3_bind_double(st, index, static_cast<double>(u));
        }
        break;
      }
      case Json::value_t::number_float: rc = sqlite3_bind_double(st, index, v.get<double>()); break;
      case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      default: return err(kBadParam);
    }
    if (rc != SQLITE_OK) return err(db_error_text(db));
    ++index;
  }
  return {};
}

Json column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Json(static_cast<int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(st, i);
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      const int n = sqlite3_column_bytes(st, i);
      if (!t) return Json(std::string());
      std::string_view s(t, static_cast<size_t>(n));
      return Json(is_valid_utf8(s) ? std::string(s) : to_valid_utf8(s));
    }
    case SQLITE_BLOB: {
      const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
      const int n = sqlite3_column_bytes(st, i);
      return Json(base64_encode(b, b ? static_cast<size_t>(n) : 0));
    }
    default: return Json(nullptr);
  }
}

// One key per distinct column name, in byte order, each naming the last column that carries it.
std::vector<std::pair<std::string, int>> row_layout(sqlite3_stmt* st) {
  std::map<std::string, int> by_name;  // std::string compares as unsigned bytes
  const int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st, i);
    if (!name) throw std::bad_alloc();
    by_name[to_valid_utf8(name)] = i;
  }
  return {by_name.begin(), by_name.end()};
}

// Hands the first statement of `sql`, prepared on the open database after its parameters were
// checked, to `use`, all under the database's lock and the fence.
template <class F>
Result<Json> with_first_statement(const DbState& state, const std::string& sql, const Json& params, F&& use) {
  std::lock_guard lk(state->lock);
  FenceScope fence;
  if (!state->open) return err(kNotOpen);
  sqlite3* db = state->open->connection;
  if (auto s = check_params(params); !s) return s.take_error();

  Stmt st;
  const char* tail = nullptr;
  if (auto s = prepare_first(db, sql, st, &tail); !s) return s.take_error();
  return use(db, st, tail);
}

}  // namespace

Result<Json> run_statement(const DbState& state, const std::string& sql, const Json& params) {
  return with_first_statement(state, sql, params, [&](sqlite3* db, Stmt& st, const char* tail) -> Result<Json> {
    if (holds_further_statement(tail, sql.data() + sql.size())) {
      if (!params.empty()) return err("Multiple statements provided");
      st.reset();
      if (auto s = exec_batch(db, sql); !s) return s.take_error();
      return Json{{"changes", 0}};
    }
    if (auto s = bind_params(db, st.get(), params); !s) return s.take_error();

    if (sqlite3_column_count(st.get()) > 0) {
      int rc;
      while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) return err(statement_error(db));
      return Json{{"changes", 0}};
    }
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return err(statement_error(db));
    const int64_t changes = sqlite3_changes64(db);
    if (sqlite3_reset(st.get()) != SQLITE_OK) return err(statement_error(db));
    return Json{{"changes", changes}};
  });
}

Result<Json> query_rows(const DbState& state, const std::string& sql, const Json& params) {
  return with_first_statement(state, sql, params, [&](sqlite3* db, Stmt& st, const char*) -> Result<Json> {
    if (auto s = bind_params(db, st.get(), params); !s) return s.take_error();

    const auto layout = row_layout(st.get());
    Json rows = Json::array();
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      Json row(Json::value_t::object);
      auto& obj = row.get_ref<Json::object_t&>();
      obj.reserve(layout.size());
      // Keys are distinct and already in order, so they are appended without a lookup.
      for (const auto& [name, index] : layout) {
        obj.Json::object_t::Container::emplace_back(name, column_value(st.get(), index));
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return err(statement_error(db));
    return rows;
  });
}

namespace {

Status exec_on_open(const DbState& state, const char* text) {
  std::lock_guard lk(state->lock);
  FenceScope fence;
  if (!state->open) return err(kNotOpen);
  return exec_batch(state->open->connection, text);
}

Result<Json> null_or_error(const Status& s) {
  if (!s) return s.take_error();
  return Json(nullptr);
}

void add_transaction_command(CommandTable& t, const char* name, const char* text) {
  t.task(name, [text](Invocation& in) -> Result<Json> {
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> { return null_or_error(exec_on_open(state, text)); });
  });
}

}  // namespace

void add_db_commands(CommandTable& t) {
  t.task("db_open", [](Invocation& in) -> Result<Json> {
    const std::string path = in.args.text("path");
    const std::optional<std::string> key = in.args.opt_text("key");
    auto dir = resolve_data_dir(*in.ctx.app);
    if (!dir) return dir.take_error();
    DbState state = in.ctx.db;
    return run_blocking(
        [&]() -> Result<Json> { return null_or_error(open_into(state, *dir, path, key)); });
  });

  t.task("db_close", [](Invocation& in) -> Result<Json> {
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> {
      close_open(state);
      return Json(nullptr);
    });
  });

  t.task("db_run", [](Invocation& in) -> Result<Json> {
    const std::string sql = in.args.text("sql");
    const Json params = in.args.opt_list("params").value_or(Json::array());
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> { return run_statement(state, sql, params); });
  });

  t.task("db_all", [](Invocation& in) -> Result<Json> {
    const std::string sql = in.args.text("sql");
    const Json params = in.args.opt_list("params").value_or(Json::array());
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> { return query_rows(state, sql, params); });
  });

  add_transaction_command(t, "db_begin", "BEGIN IMMEDIATE");
  add_transaction_command(t, "db_commit", "COMMIT");
  add_transaction_command(t, "db_rollback", "ROLLBACK");

  add_store_open_command(t);
}

}  // namespace vorna
