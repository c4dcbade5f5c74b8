#pragma once
// The one open store database, shared by every database command.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;

namespace vorna {

// Refuses, on the connection itself, what the page's SQL must never do (db/sql_fence.h).
void install_sql_fence(sqlite3* db);

struct OpenDatabase {
  std::filesystem::path path;
  sqlite3* connection = nullptr;  // closed when the record is dropped

  // Whatever opened it, the connection the page's statements reach is fenced from here on.
  OpenDatabase(std::filesystem::path p, sqlite3* c) : path(std::move(p)), connection(c) {
    if (c) install_sql_fence(c);
  }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;
  OpenDatabase(OpenDatabase&& o) noexcept : path(std::move(o.path)), connection(o.connection) {
    o.connection = nullptr;
  }
  OpenDatabase& operator=(OpenDatabase&& o) noexcept;
  ~OpenDatabase();
};

struct DbStateInner {
  std::mutex lock;
  std::optional<OpenDatabase> open;
};

// Copying the handle shares the same state.
using DbState = std::shared_ptr<DbStateInner>;

inline DbState make_db_state() { return std::make_shared<DbStateInner>(); }

}  // namespace vorna
