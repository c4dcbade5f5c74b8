#include <sqlcipher/sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/run_blocking.h"
#include "db/db.h"
#include "db/db_batch.h"
#include "db/db_commands.h"
#include "db/store_file.h"
#include "db/store_open.h"
#include "db/sql_fence.h"
#include "db/statement.h"
#include "lib/dispatcher.h"
#include "util/encoding.h"
#include "util/text.h"

namespace vorna {

namespace {

constexpr const char* kNotOpen = kDbNotOpen;

// Five: a report works out a period in four parts and the period before it, all at once. More
// would only hold more pages in memory, each connection having its own cache.
constexpr int kReaders = 5;

// The store's reading connections, keyed as the main one. One that cannot be opened is left out:
// its reads then take the main connection.
std::vector<std::unique_ptr<ReaderConnection>> open_readers(const std::filesystem::path& file,
                                                            const std::optional<std::string>& key) {
  std::vector<std::unique_ptr<ReaderConnection>> out;
  for (int i = 0; i < kReaders; ++i) {
    auto conn = open_encrypted(file, key);
    if (!conn) break;
    if (!exec_batch(conn->get(), "PRAGMA query_only = ON; PRAGMA cache_size = -32768;")) break;
    out.push_back(std::make_unique<ReaderConnection>(file, conn->release(), i));
  }
  return out;
}

}  // namespace

// ---- opening --------------------------------------------------------------------------------

Status open_into(const DbState& state, const std::filesystem::path& data_dir,
                 const std::string& name, const std::optional<std::string>& key) {
  auto full = resolve_db_path(data_dir, name);
  if (!full) return full.take_error();

  std::lock_guard lk(state->lock);
  // Whatever was open is closed first, even when the new file then fails to open.
  state->open.reset();
  replace_readers(*state);
  ++state->writes;
  after_call(*state);

  // Opening a damaged store for writing would let the page's set-up statements write into it.
  // A malformed key is left for the opening to word.
  if (key && key->size() == 64 && key->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
      damaged(inspect_store_file(*full, *key))) {
    return err(kStoreDamaged);
  }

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
  // The default page cache (2 MB) holds little of a store's indexes once it has tens of thousands
  // of products: every write then reads and decrypts index pages again, and a large import slows
  // down as the store grows. A larger cache changes no stored byte.
  if (auto s = exec_batch(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536;"); !s) {
    return s.take_error();
  }

  install_sql_fence(db);
  state->open.emplace(*full, conn->release());
  replace_readers(*state, open_readers(*full, key));
  return {};
}

void close_open(const DbState& state) {
  std::lock_guard lk(state->lock);
  if (!state->open) return;
  // The planner's statistics are brought up to date here, after a session's work, rather than at
  // opening, where they would hold up the sign-in screen. A failure only leaves them as they were.
  (void)exec_batch(state->open->connection, kOptimize);
  state->open.reset();
  replace_readers(*state);
  ++state->writes;
  after_call(*state);
}

namespace {

// ---- statements -----------------------------------------------------------------------------

// Hands the first statement of `sql`, prepared on the open database after its parameters were
// checked, to `use`, all under the database's lock and the fence. A statement sent to run, or
// one that changed rows, counts as a write for the batched calls' version check.
template <class F>
Result<Json> with_first_statement(const DbState& state, const std::string& owner, const std::string& sql,
                                  const Json& params, bool run, F&& use) {
  std::unique_lock lk(state->lock);
  FenceScope fence;
  if (!state->open) return err(kNotOpen);
  if (auto s = await_turn(lk, *state, owner, false); !s) return s.take_error();
  if (!state->open) return err(kNotOpen);
  sqlite3* db = state->open->connection;
  if (auto s = check_params(params); !s) return s.take_error();

  Stmt st;
  const char* tail = nullptr;
  if (auto s = prepare_first(db, sql, st, &tail); !s) return s.take_error();
  const int64_t before = sqlite3_total_changes64(db);
  auto result = use(db, st, tail);
  if (run || sqlite3_total_changes64(db) != before) ++state->writes;
  // The text may have been a COMMIT or a ROLLBACK.
  after_call(*state);
  return result;
}

}  // namespace

Result<Json> run_statement(const DbState& state, const std::string& owner, const std::string& sql,
                           const Json& params) {
  return with_first_statement(state, owner, sql, params, true, [&](sqlite3* db, Stmt& st, const char* tail) -> Result<Json> {
    if (holds_further_statement(tail, sql.data() + sql.size())) {
      if (!params.empty()) return err(kMultipleStatements);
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

Result<Json> query_rows(const DbState& state, const std::string& owner, const std::string& sql,
                        const Json& params) {
  return with_first_statement(state, owner, sql, params, false, [&](sqlite3* db, Stmt& st, const char*) -> Result<Json> {
    if (auto s = bind_params(db, st.get(), params); !s) return s.take_error();
    return step_rows(db, st.get());
  });
}

Result<Json> run_statement(const DbState& state, const std::string& sql, const Json& params) {
  return run_statement(state, std::string(), sql, params);
}

Result<Json> query_rows(const DbState& state, const std::string& sql, const Json& params) {
  return query_rows(state, std::string(), sql, params);
}

namespace {

Status exec_on_open(const DbState& state, const std::string& owner, const char* text, bool begins) {
  std::unique_lock lk(state->lock);
  FenceScope fence;
  if (!state->open) return err(kNotOpen);
  if (auto s = await_turn(lk, *state, owner, false); !s) return s.take_error();
  if (!state->open) return err(kNotOpen);
  Status done = exec_batch(state->open->connection, text);
  ++state->writes;
  if (done && begins) state->txn_owner = owner;
  after_call(*state);
  return done;
}

Result<Json> null_or_error(const Status& s) {
  if (!s) return s.take_error();
  return Json(nullptr);
}

void add_transaction_command(CommandTable& t, const char* name, const char* text, bool begins) {
  t.task(name, [text, begins](Invocation& in) -> Result<Json> {
    const std::string owner = in.args.opt_text("owner").value_or("");
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> { return null_or_error(exec_on_open(state, owner, text, begins)); });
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
    const std::string owner = in.args.opt_text("owner").value_or("");
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> { return run_statement(state, owner, sql, params); });
  });

  t.task("db_all", [](Invocation& in) -> Result<Json> {
    const std::string sql = in.args.text("sql");
    const Json params = in.args.opt_list("params").value_or(Json::array());
    const std::string owner = in.args.opt_text("owner").value_or("");
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> { return query_rows(state, owner, sql, params); });
  });

  // Reads every page of the open store in use, on a reading connection, so the till's calls never
  // wait behind it: {"whole": true}, {"whole": false, "found": ...}, or null when every reading
  // connection is lent out just now (ask again later).
  t.task("db_check", [](Invocation& in) -> Result<Json> {
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> {
      {
        std::lock_guard lk(state->lock);
        if (!state->open) return err(kNotOpen);
      }
      auto reader = borrow_reader(*state);
      if (!reader) return Json(nullptr);
      sqlite3* db = reader->db.connection;
      // The check is the program's own statement, not the page's.
      sqlite3_set_authorizer(db, nullptr, nullptr);
      // It reads the whole store: on a thread of the lowest priority, so that on a computer of two
      // cores the till's own work comes first.
      Result<PageCheck> pages = err(std::string());
      auto check = [&] {
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        pages = check_store_pages(db);
      };
      try {
        std::thread(check).join();
      } catch (const std::system_error&) {
        pages = check_store_pages(db);
      }
      install_sql_fence(db);
      if (!pages) {
        return_reader(*state, std::move(reader));
        return pages.take_error();
      }
      // A connection that met a page it could not read stays in error: it is closed, and reads
      // that would have gone to it take another or the main one.
      if (!pages->whole) return Json{{"whole", false}, {"found", clipped(pages->found)}};
      return_reader(*state, std::move(reader));
      return Json{{"whole", true}};
    });
  });

  add_transaction_command(t, "db_begin", "BEGIN IMMEDIATE", true);
  add_transaction_command(t, "db_commit", "COMMIT", false);
  add_transaction_command(t, "db_rollback", "ROLLBACK", false);
  add_db_batch_commands(t);

  add_store_open_command(t);
}

}  // namespace vorna
