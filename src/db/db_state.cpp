/*
 * Keeps the open store's main connection, its spare readers and the turns callers take on it.
 * Replacing the readers raises their generation, so one lent out earlier is dropped on return
 * instead of rejoining the list. Callers wait in await_turn and are woken by after_call, both
 * reading SQLite's autocommit flag to tell whether a transaction is open.
 */
#include "db/db_state.h"

#include <sqlcipher/sqlite3.h>

#include <chrono>

namespace vorna {

OpenDatabase& OpenDatabase::operator=(OpenDatabase&& o) noexcept {
  if (this != &o) {
    // Statements go first: sqlite3_close_v2 keeps a connection alive until its last prepared
    // statement is finalized.
    if (statements) statements->clear();
    if (connection) sqlite3_close_v2(connection);
    path = std::move(o.path);
    connection = o.connection;
    statements = std::move(o.statements);
    o.connection = nullptr;
  }
  return *this;
}

OpenDatabase::~OpenDatabase() {
  if (statements) statements->clear();
  if (connection) sqlite3_close_v2(connection);
}

void replace_readers(DbStateInner& state, std::vector<std::unique_ptr<ReaderConnection>> fresh) {
  std::vector<std::unique_ptr<ReaderConnection>> old;
  {
    std::lock_guard lk(state.readers_lock);
    ++state.readers_generation;
    for (auto& r : fresh) r->generation = state.readers_generation;
    old.swap(state.readers);
    state.readers = std::move(fresh);
  }
  // Closed outside the lock: `old` goes here.
}

std::unique_ptr<ReaderConnection> borrow_reader(DbStateInner& state, int place) {
  std::lock_guard lk(state.readers_lock);
  if (state.readers.empty()) return nullptr;
  auto at = state.readers.end() - 1;
  for (auto it = state.readers.begin(); it != state.readers.end(); ++it) {
    // With places 0, 2 and 1 free, kLastReader takes 2; when the place asked for is lent out, the
    // last element stays chosen.
    if (place == kLastReader ? (*it)->place > (*at)->place : (*it)->place == place) at = it;
  }
  auto r = std::move(*at);
  state.readers.erase(at);
  return r;
}

void return_reader(DbStateInner& state, std::unique_ptr<ReaderConnection> reader) {
  if (!reader) return;
  std::lock_guard lk(state.readers_lock);
  if (reader->generation == state.readers_generation) state.readers.push_back(std::move(reader));
  // Otherwise it goes here, with the lock held only as long as closing one connection takes.
}

namespace {
// As long as SQLite itself waits for a lock held by another connection.
constexpr auto kTurnWait = std::chrono::milliseconds(5000);
}  // namespace

Status await_turn(std::unique_lock<std::mutex>& lk, DbStateInner& state, const std::string& owner, bool alone) {
  // One deadline covers every round of the loop, so repeated wake-ups can't stretch the wait.
  const auto until = std::chrono::steady_clock::now() + kTurnWait;
  for (;;) {
    if (!state.open || sqlite3_get_autocommit(state.open->connection)) {
      state.txn_owner.clear();
      return {};
    }
    if (!alone && (state.txn_owner.empty() || state.txn_owner == owner)) return {};
    if (state.settled.wait_until(lk, until) == std::cv_status::timeout) {
      return err("Database is busy: another change is still being written");
    }
  }
}

void after_call(DbStateInner& state) {
  // While a transaction is still open its owner is kept, so that caller's next statement passes
  // await_turn at once.
  if (!state.open || sqlite3_get_autocommit(state.open->connection)) {
    state.txn_owner.clear();
    state.settled.notify_all();
  }
}

}  // namespace vorna
