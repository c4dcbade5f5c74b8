#include "db/db_state.h"

#include <sqlcipher/sqlite3.h>

namespace vorna {

OpenDatabase& OpenDatabase::operator=(OpenDatabase&& o) noexcept {
  if (this != &o) {
    if (connection) sqlite3_close_v2(connection);
    path = std::move(o.path);
    connection = o.connection;
    o.connection = nullptr;
  }
  return *this;
}

OpenDatabase::~OpenDatabase() {
  if (connection) sqlite3_close_v2(connection);
}

}  // namespace vorna
