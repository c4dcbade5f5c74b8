#pragma once
// The one open store database, shared by every database command.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/statement.h"
#include "util/result.h"

struct sqlite3;

namespace vorna {

// Refuses, on the connection itself, what the page's SQL must never do (db/sql_fence.h).
void install_sql_fence(sqlite3* db);

struct OpenDatabase {
  std::filesystem::path path;
  sqlite3* connection = nullptr;  // closed when the record is dropped
  // Statements kept prepared on this connection; finalized before it closes.
  std::unique_ptr<StatementCache> statements = std::make_unique<StatementCache>();

  // Whatever opened it, the connection the page's statements reach is fenced from here on.
  OpenDatabase(std::filesystem::path p, sqlite3* c) : path(std::move(p)), connection(c) {
    if (c) install_sql_fence(c);
  }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;
  OpenDatabase(OpenDatabase&& o) noexcept
      : path(std::move(o.path)), connection(o.connection), statements(std::move(o.statements)) {
    o.connection = nullptr;
  }
  OpenDatabase& operator=(OpenDatabase&& o) noexcept;
  ~OpenDatabase();
};

// A connection of the open store kept for reads that need not queue behind the main one: a
// report over a long period reads its figures on several at once. Only reading statements run
// there, and it sees what is committed, as another window would.
struct ReaderConnection {
  OpenDatabase db;
  // Which opening of the store it belongs to; one lent out when the store closes is closed when it
  // comes back.
  uint64_t generation = 0;
  // Its place among the store's reading connections, from 0.
  int place = 0;

  ReaderConnection(std::filesystem::path p, sqlite3* c, int at = 0) : db(std::move(p), c), place(at) {}
};

struct DbStateInner {
  std::mutex lock;
  std::optional<OpenDatabase> open;
  // Counts every call that may have changed the store through this process (statements run,
  // transactions ended, files opened or closed). A page that planned a change on what it read
  // compares it before writing, so a write made by someone else in between is never overwritten.
  uint64_t writes = 0;
  // Who began the open transaction, when it was begun by a caller that names itself (a page's
  // driver does). Another caller's statements wait for it to end instead of joining it.
  std::string txn_owner;
  // Told whenever a transaction ends or the database closes.
  std::condition_variable settled;

  // The open store's reading connections not lent out. Their own lock, never taken with `lock`
  // waited for, so a read on one never waits for the main connection.
  std::mutex readers_lock;
  uint64_t readers_generation = 0;
  std::vector<std::unique_ptr<ReaderConnection>> readers;
};

// Puts `fresh` in place of the reading connections of the store as it was (those lent out are
// closed when they come back). Called whenever the main connection opens or closes.
void replace_readers(DbStateInner& state, std::vector<std::unique_ptr<ReaderConnection>> fresh = {});

// A reading connection of the open store, or none when all are lent out or none is open. `place`:
// the one at that place when it is free, or the one at the last place free (kLastReader), or any
// (kAnyReader). Each connection keeps the pages it has read: a read that asks for the same place each
// time finds its pages there, not read and decrypted again.
inline constexpr int kAnyReader = -1;
inline constexpr int kLastReader = -2;
std::unique_ptr<ReaderConnection> borrow_reader(DbStateInner& state, int place = kAnyReader);

// Gives a borrowed connection back; it is closed if the store it belongs to has closed since.
void return_reader(DbStateInner& state, std::unique_ptr<ReaderConnection> reader);

// Waits, with the lock held by `lk`, until a call from `owner` may use the connection: at once
// when no transaction is open, when the open one is this owner's, or when it was begun by a caller
// that did not name itself (its statements join it, as they always have); otherwise until that
// transaction ends. `alone`: only when no transaction at all is open. Gives up after the busy
// timeout with "Database is busy: another change is still being written".
Status await_turn(std::unique_lock<std::mutex>& lk, DbStateInner& state, const std::string& owner, bool alone);

// After a call: forgets the owner of a transaction that has ended and wakes the callers waiting.
void after_call(DbStateInner& state);

// Copying the handle shares the same state.
using DbState = std::shared_ptr<DbStateInner>;

inline DbState make_db_state() { return std::make_shared<DbStateInner>(); }

}  // namespace vorna
