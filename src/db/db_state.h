#pragma once
// The one open store database, shared by every database command.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;

namespace vorna {

struct OpenDatabase {
  std::filesystem::path path;
  sqlite3* connection = nullptr;  // closed when the record is dropped

  OpenDatabase(std::filesystem::path p, sqlite3* c) : path(std::move(p)), connection(c) {}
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
