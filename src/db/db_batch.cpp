// Batched statements: many reads in one call, and a whole change written in one call and one
// transaction, with a check that nothing was written since the reads it was planned on.
#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_batch.h"
#include "db/sql_fence.h"
#include "db/statement.h"
#include "lib/dispatcher.h"
#include "lib/run_blocking.h"

namespace vorna {

namespace {

constexpr const char* kBadStatement =
    "Each statement must be an object with `sql` text and an optional `params` list";
constexpr const char* kNotReading = "Only statements that read may be sent in a read";

struct Statement {
  std::string sql;
  Json params;
};

// Takes the statement list out of the argument object, checking every parameter before anything
// runs.
Result<std::vector<Statement>> statements_of(const std::optional<Json>& list) {
  std::vector<Statement> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    if (!e.is_object()) return err(kBadStatement);
    auto sql = e.find("sql");
    if (sql == e.end() || !sql->is_string()) return err(kBadStatement);
    Json params = Json::array();
    if (auto p = e.find("params"); p != e.end() && !p->is_null()) {
      if (!p->is_array()) return err(kBadStatement);
      if (auto s = check_params(*p); !s) return s.take_error();
      params = *p;
    }
    out.push_back(Statement{sql->get<std::string>(), std::move(params)});
  }
  return out;
}

// Returns a cached statement to its unused state however the work on it ended.
class InUse {
 public:
  explicit InUse(sqlite3_stmt* st) : st_(st) {}
  ~InUse() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  sqlite3_stmt* st_;
};

struct Session {
  sqlite3* db;
  StatementCache& cache;
  DbStateInner& state;

  // Runs a fixed text such as BEGIN or COMMIT.
  Status exec(const char* text) {
    auto st = cache.get(db, text);
    if (!st) return st.take_error();
    InUse use(*st);
    const int rc = sqlite3_step(*st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return err(statement_error(db));
    return {};
  }

  void rollback_quietly() {
    if (!sqlite3_get_autocommit(db)) (void)exec("ROLLBACK");
  }

  // This process's write count and the file's own change counter, which moves when another
  // connection commits.
  Result<std::string> version() {
    auto st = cache.get(db, "PRAGMA data_version");
    if (!st) return st.take_error();
    InUse use(*st);
    if (sqlite3_step(*st) != SQLITE_ROW) return err(statement_error(db));
    return std::to_string(state.writes) + "." + std::to_string(sqlite3_column_int64(*st, 0));
  }

  Result<Json> rows(const Statement& s, bool reading_only) {
    auto st = cache.get(db, s.sql);
    if (!st) return st.take_error();
    InUse use(*st);
    if (reading_only && !sqlite3_stmt_readonly(*st)) return err(kNotReading);
    if (auto b = bind_params(db, *st, s.params); !b) return b.take_error();
    return step_rows(db, *st);
  }

  // Steps a statement to its end; the number of rows it changed, 0 for one that returns rows.
  Result<int64_t> run(const Statement& s) {
    auto st = cache.get(db, s.sql);
    if (!st) return st.take_error();
    InUse use(*st);
    if (auto b = bind_params(db, *st, s.params); !b) return b.take_error();
    const bool returns_rows = sqlite3_column_count(*st) > 0;
    int rc;
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return err(statement_error(db));
    return returns_rows ? int64_t{0} : sqlite3_changes64(db);
  }

  Result<Json> all_rows(const std::vector<Statement>& list, bool reading_only) {
    Json out = Json::array();
    for (const auto& s : list) {
      auto r = rows(s, reading_only);
      if (!r) return r.take_error();
      out.push_back(std::move(*r));
    }
    return out;
  }
};

Result<Json> read_batch(const DbState& state, const std::string& owner, const std::vector<Statement>& list,
                        bool settled) {
  std::unique_lock lk(state->lock);
  FenceScope fence;
  if (!state->open) return err(kDbNotOpen);
  // Settled: not even a transaction whose statements a caller may join, since its rows may yet be
  // rolled back.
  if (auto t = await_turn(lk, *state, owner, settled); !t) return t.take_error();
  if (!state->open) return err(kDbNotOpen);
  Session s{state->open->connection, *state->open->statements, *state};
  // All statements see one state of the file, even when another connection commits meanwhile.
  const bool own = sqlite3_get_autocommit(s.db) != 0;
  if (own) {
    if (auto b = s.exec("BEGIN"); !b) return b.take_error();
  }
  auto version = s.version();
  Result<Json> rows = version ? s.all_rows(list, true) : Result<Json>(version.take_error());
  if (own) {
    if (!rows) {
      s.rollback_quietly();
    } else if (auto c = s.exec("COMMIT"); !c) {
      s.rollback_quietly();
      return c.take_error();
    }
  }
  if (!rows) return rows.take_error();
  return Json{{"version", *version}, {"rows", std::move(*rows)}};
}

Result<Json> write_batch(const DbState& state, const std::vector<Statement>& list,
                         const std::optional<std::string>& expect, const std::vector<Statement>& reads) {
  std::unique_lock lk(state->lock);
  FenceScope fence;
  if (!state->open) return err(kDbNotOpen);
  // Never joins a transaction another caller began: its statements would commit or roll back
  // with that one.
  if (auto t = await_turn(lk, *state, std::string(), true); !t) return t.take_error();
  if (!state->open) return err(kDbNotOpen);
  Session s{state->open->connection, *state->open->statements, *state};

  if (auto b = s.exec("BEGIN IMMEDIATE"); !b) return b.take_error();
  auto fail = [&](const std::string& message) -> Result<Json> {
    s.rollback_quietly();
    // Rows a failed statement changed before the rollback still count as a write.
    ++state->writes;
    after_call(*state);
    return err(message);
  };
  if (expect) {
    auto now = s.version();
    if (!now) return fail(now.error());
    if (*now != *expect) {
      s.rollback_quietly();
      return Json{{"stale", true}, {"version", *now}};
    }
  }
  Json changes = Json::array();
  for (const auto& st : list) {
    auto n = s.run(st);
    if (!n) return fail(n.error());
    changes.push_back(*n);
  }
  Result<Json> rows = reads.empty() ? Result<Json>(Json(nullptr)) : s.all_rows(reads, false);
  if (!rows) return fail(rows.error());
  if (auto c = s.exec("COMMIT"); !c) return fail(c.error());
  ++state->writes;
  after_call(*state);
  auto version = s.version();
  if (!version) return version.take_error();
  Json out{{"version", *version}, {"changes", std::move(changes)}};
  if (!reads.empty()) out["rows"] = std::move(*rows);
  return out;
}

}  // namespace

void add_db_batch_commands(CommandTable& t) {
  t.task("db_read", [](Invocation& in) -> Result<Json> {
    auto list = statements_of(in.args.opt_list("statements"));
    const bool settled = in.args.opt_boolean("settled").value_or(false);
    const std::string owner = in.args.opt_text("owner").value_or("");
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> {
      if (!list) return list.take_error();
      return read_batch(state, owner, *list, settled);
    });
  });

  t.task("db_write", [](Invocation& in) -> Result<Json> {
    auto list = statements_of(in.args.opt_list("statements"));
    auto reads = statements_of(in.args.opt_list("read"));
    const std::optional<std::string> expect = in.args.opt_text("expect");
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> {
      if (!list) return list.take_error();
      if (!reads) return reads.take_error();
      return write_batch(state, *list, expect, *reads);
    });
  });
}

}  // namespace vorna
