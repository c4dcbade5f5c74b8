#pragma once
// Preparing, binding and stepping the page's statements on the open store: shared by the
// one-statement commands and the batched read and write.
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/json.h"
#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vorna {

inline constexpr char kDbNotOpen[] = "Database is not open";
inline constexpr char kMultipleStatements[] = "Multiple statements provided";

class Stmt {
 public:
  Stmt() = default;
  ~Stmt() { reset(); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* get() const { return p_; }
  sqlite3_stmt** out() { return &p_; }
  void reset();
  sqlite3_stmt* release() {
    sqlite3_stmt* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  sqlite3_stmt* p_ = nullptr;
};

// Refuses a list holding an array or an object, before anything is prepared.
Status check_params(const Json& params);

// Prepares the first statement of `sql` through the fence; `tail` receives where the rest of the
// text begins. A failure carries the database's text, with the SQL and the offset when known.
Status prepare_first(sqlite3* db, const std::string& sql, Stmt& st, const char** tail);

// Whether anything but white space, comments and semicolons follows.
bool holds_further_statement(const char* p, const char* end);

// Binds `params` by position after checking their number against the statement's.
Status bind_params(sqlite3* db, sqlite3_stmt* st, const Json& params);

// Steps a bound statement to its end and returns its rows as objects keyed by column name.
Result<Json> step_rows(sqlite3* db, sqlite3_stmt* st);

// Statements of one connection kept prepared between calls, so that a text the page sends again
// and again (a command's INSERTs, a screen's queries) is compiled once. Each holds exactly one
// statement; the least recently used is dropped when the cache is full.
class StatementCache {
 public:
  explicit StatementCache(size_t capacity = 128) : capacity_(capacity) {}
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement for `sql`, reset and with no bindings; valid until the next call to `get`.
  Result<sqlite3_stmt*> get(sqlite3* db, const std::string& sql);
  void clear();

 private:
  using Entry = std::pair<std::string, sqlite3_stmt*>;
  size_t capacity_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_text_;
};

}  // namespace vorna
