// Batched statements: many reads in one call, and a whole change written in one call and one
// transaction, with a check that nothing was written since the reads it was planned on.
#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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
    if (reading_only && !only_reads(*st)) return err(kNotReading);
    // A pragma reached as a table is prepared, and so checked, only as the statement steps.
    std::optional<ReadingScope> reading;
    if (reading_only) reading.emplace();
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

// Sizes of the parts of a read to be worked out at once, in the order of its statements: each a
// whole number of at least one, adding up to the number of statements. None: one part.
Result<std::vector<size_t>> parts_of(const std::optional<Json>& list, size_t statements) {
  constexpr const char* kBadParts = "`parts` must be whole numbers of statements, adding up to all of them";
  std::vector<size_t> out;
  if (!list) {
    out.push_back(statements);
    return out;
  }
  size_t sum = 0;
  for (const auto& e : *list) {
    if (!e.is_number_integer() || e.get<int64_t>() <= 0 || static_cast<uint64_t>(e.get<int64_t>()) > statements) {
      return err(kBadParts);
    }
    out.push_back(static_cast<size_t>(e.get<int64_t>()));
    sum += out.back();
  }
  if (sum != statements) return err(kBadParts);
  return out;
}

// A read on reading connections of the store's own, beside whatever the main connection is doing,
// seeing what is committed. Its parts are worked out at once, each on a connection of its own as
// far as there are free ones, and all see one state of the store: every connection begins reading
// while the main one is held, so no commit falls between them. With none free it waits its turn on
// the main connection, settled, and sees committed rows there too.
Result<Json> read_apart(const DbState& state, const std::string& owner, const std::vector<Statement>& list,
                        const std::vector<size_t>& parts) {
  std::vector<std::unique_ptr<ReaderConnection>> lent;
  // A long period's parts each go to the same connection every time (the first part to the first,
  // and so on), and a read in one part to the last, so that each finds the pages it read last time.
  while (lent.size() < parts.size()) {
    auto r = borrow_reader(*state, parts.size() == 1 ? kLastReader : static_cast<int>(lent.size()));
    if (!r) break;
    lent.push_back(std::move(r));
  }
  if (lent.empty()) return read_batch(state, owner, list, true);
  auto give_back = [&] {
    for (auto& r : lent) {
      if (r && !sqlite3_get_autocommit(r->db.connection)) sqlite3_exec(r->db.connection, "ROLLBACK", nullptr, nullptr, nullptr);
      return_reader(*state, std::move(r));
    }
  };

  // Each connection's first read fixes the state of the store it sees until its transaction ends.
  Status begun;
  {
    std::lock_guard lk(state->lock);
    FenceScope fence;
    bool current = !!state->open;
    {
      std::lock_guard rk(state->readers_lock);
      for (auto& r : lent) current = current && r->generation == state->readers_generation;
    }
    if (!current) {
      begun = err(kDbNotOpen);
    } else {
      for (auto& r : lent) {
        Session s{r->db.connection, *r->db.statements, *state};
        if (begun = s.exec("BEGIN"); !begun) break;
        auto first = s.rows(Statement{"SELECT 1 FROM sqlite_schema LIMIT 1", Json::array()}, true);
        if (!first) {
          begun = first.take_error();
          break;
        }
      }
    }
  }
  if (!begun) {
    give_back();
    return begun.take_error();
  }

  // Part i goes to connection i modulo the connections lent; each connection works its parts in
  // order, on a thread of its own but the first.
  std::vector<size_t> starts;
  for (size_t i = 0, at = 0; i < parts.size(); at += parts[i], ++i) starts.push_back(at);
  std::vector<Result<Json>> answers(parts.size(), Result<Json>(Json(nullptr)));
  auto work = [&](size_t c) {
    FenceScope fence;
    Session s{lent[c]->db.connection, *lent[c]->db.statements, *state};
    for (size_t i = c; i < parts.size(); i += lent.size()) {
      try {
        std::vector<Statement> mine(list.begin() + starts[i], list.begin() + starts[i] + parts[i]);
        answers[i] = s.all_rows(mine, true);
      } catch (const std::exception& e) {
        answers[i] = err(std::string("Could not read: ") + e.what());
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t c = 1; c < lent.size(); ++c) {
    try {
      helpers.emplace_back(work, c);
    } catch (const std::system_error&) {
      // No thread to be had: this one works that connection's parts after its own.
      work(c);
    }
  }
  work(0);
  for (auto& t : helpers) t.join();
  for (auto& r : lent) {
    Session s{r->db.connection, *r->db.statements, *state};
    (void)s.exec("COMMIT");
  }
  give_back();

  Json rows = Json::array();
  for (auto& a : answers) {
    if (!a) return a.take_error();
    for (auto& r : *a) rows.push_back(std::move(r));
  }
  return Json{{"rows", std::move(rows)}};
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
  // Reads, even here: a COMMIT among them would commit the writes halfway and the answer then fail.
  Result<Json> rows = reads.empty() ? Result<Json>(Json(nullptr)) : s.all_rows(reads, true);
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

Result<Json> read_rows(const DbState& state, const std::string& sql, const Json& params) {
  if (!params.is_array()) return err(kBadStatement);
  if (auto s = check_params(params); !s) return s.take_error();
  auto read = read_batch(state, std::string(), {Statement{sql, params}}, false);
  if (!read) return read.take_error();
  return std::move((*read)["rows"][0]);
}

void add_db_batch_commands(CommandTable& t) {
  t.task("db_read", [](Invocation& in) -> Result<Json> {
    auto list = statements_of(in.args.opt_list("statements"));
    const bool settled = in.args.opt_boolean("settled").value_or(false);
    // Apart: on a reading connection of its own, not queued behind the main one, and answered
    // without a version (nothing may be written on the strength of it).
    const bool apart = in.args.opt_boolean("apart").value_or(false);
    const std::optional<Json> parts = in.args.opt_list("parts");
    const std::string owner = in.args.opt_text("owner").value_or("");
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> {
      if (!list) return list.take_error();
      if (apart) {
        auto split = parts_of(parts, list->size());
        if (!split) return split.take_error();
        return read_apart(state, owner, *list, *split);
      }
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
