#include "db/sql_fence.h"

#include <sqlcipher/sqlite3.h>
#include <strings.h>

#include "db/db.h"
#include "util/text.h"

namespace vorna {

namespace {

// A connection is used by one thread at a time (under the DbState lock), and SQLite calls the
// authorizer on the thread that prepares or steps, so the fence's bookkeeping is per thread.
struct FenceState {
  bool preparing = false;
  bool refused = false;
};
thread_local FenceState fence;

int refuse() {
  fence.refused = true;
  return SQLITE_DENY;
}

int authorize(void*, int action, const char* a, const char* b, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
      // A plain VACUUM attaches a nameless temporary database while it steps; VACUUM INTO
      // attaches its target file by name at the same point.
      if (fence.preparing || (a && *a)) return refuse();
      return SQLITE_OK;
    case SQLITE_DETACH:
      return refuse();
    case SQLITE_FUNCTION:
      if (b && strcasecmp(b, "sqlcipher_export") == 0) return refuse();
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

void install_sql_fence(sqlite3* db) { sqlite3_set_authorizer(db, authorize, nullptr); }

int fenced_prepare(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** out, const char** tail) {
  fence.preparing = true;
  const int rc = sqlite3_prepare_v2(db, sql, bytes, out, tail);
  fence.preparing = false;
  return rc;
}

FenceScope::FenceScope() { fence.refused = false; }
FenceScope::~FenceScope() { fence.refused = false; }

std::string statement_error(sqlite3* db) {
  if (fence.refused) return kStatementNotAllowed;
  // A trigger's RAISE text or a token in a syntax error is the page's own text, of any length.
  return clipped(db_error_text(db));
}

}  // namespace vorna
