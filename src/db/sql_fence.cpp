#include "db/sql_fence.h"

#include <sqlcipher/sqlite3.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "db/db.h"
#include "util/text.h"

namespace vorna {

namespace {

// A connection is used by one thread at a time (under the DbState lock), and SQLite calls the
// authorizer on the thread that prepares or steps, so the fence's bookkeeping is per thread.
struct FenceState {
  bool preparing = false;
  bool refused = false;
  bool reading = false;
};
thread_local FenceState fence;

struct AllowedPragma {
  const char* name;
  bool with_value;  // whether a value may follow the name
  bool reads;       // whether it only reports, and so may stand in a read
};

// The pragmas the page's statements use; every other one is refused.
constexpr AllowedPragma kAllowedPragmas[] = {
    // Refreshes the query planner's statistics in the page's idle moments; it writes only the
    // store's own statistics tables.
    {"optimize", true, false},
    // Read-only: tells a read whether the store changed since the last one.
    {"data_version", false, true},
    // Read-only: the schema's own tests read a table's columns (`pragma_table_info`).
    {"table_info", true, true},
    // Read-only: proves the library in use is SQLCipher.
    {"cipher_version", false, true},
};

int refuse() {
  fence.refused = true;
  return SQLITE_DENY;
}

// Skips white space and comments at the start of a statement's text.
const char* statement_start(const char* p) {
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') ++p;
    if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
      if (*p) p += 2;
    } else {
      return p;
    }
  }
}

// A plain VACUUM attaches a nameless temporary database while it steps, from inside SQLite; it
// is the only attachment the fence lets through. A VACUUM yields no rows, so a statement of the
// page's is never left half-stepped as one.
bool vacuum_running(sqlite3* db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    if (!sqlite3_stmt_busy(s)) continue;
    const char* sql = sqlite3_sql(s);
    if (sql && strncasecmp(statement_start(sql), "vacuum", 6) == 0) return true;
  }
  return false;
}

// Whether the page may name this pragma, with a value (`PRAGMA x = v`, `PRAGMA x(v)`) or without.
bool pragma_allowed(const char* name, bool with_value) {
  if (!name) return false;
  for (const auto& p : kAllowedPragmas) {
    if (strcasecmp(name, p.name) == 0) return p.with_value || !with_value;
  }
  return false;
}

bool pragma_reads(const char* name) {
  if (!name) return false;
  for (const auto& p : kAllowedPragmas) {
    if (strcasecmp(name, p.name) == 0) return p.reads;
  }
  return false;
}

// The word at `p` (letters, digits and underscores), and where it ends.
std::string_view word_at(const char* p) {
  const char* e = p;
  while (std::isalnum(static_cast<unsigned char>(*e)) || *e == '_') ++e;
  return {p, static_cast<size_t>(e - p)};
}

bool same_word(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

int authorize(void* data, int action, const char* a, const char* b, const char*, const char*) {
  auto* db = static_cast<sqlite3*>(data);
  switch (action) {
    case SQLITE_ATTACH:
      // VACUUM INTO attaches its target file by name; the page's own ATTACH is read while it
      // prepares, whatever it names (a bound parameter shows no name at all).
      if (fence.preparing || (a && *a) || !vacuum_running(db)) return refuse();
      return SQLITE_OK;
    case SQLITE_DETACH:
      return refuse();
    case SQLITE_FUNCTION:
      if (b && strcasecmp(b, "sqlcipher_export") == 0) return refuse();
      return SQLITE_OK;
    case SQLITE_PRAGMA:
      // A read reaches a pragma through its table-valued form as well as by name, from its own
      // text or a view's, and the database asks about it only as the read steps.
      if (fence.reading && !pragma_reads(a)) return refuse();
      return pragma_allowed(a, b != nullptr) ? SQLITE_OK : refuse();
    default:
      return SQLITE_OK;
  }
}

}  // namespace

bool only_reads(sqlite3_stmt* st) {
  if (!sqlite3_stmt_readonly(st)) return false;
  // An EXPLAIN lists what the statement would do without doing it.
  if (sqlite3_stmt_isexplain(st)) return true;
  const char* sql = sqlite3_sql(st);
  if (!sql) return false;
  const char* p = statement_start(sql);
  const std::string_view first = word_at(p);
  if (same_word(first, "select") || same_word(first, "with") || same_word(first, "values")) return true;
  if (!same_word(first, "pragma")) return false;
  // PRAGMA [schema.]name: a quoted name is not looked into, and so not let through.
  p = statement_start(p + first.size());
  std::string_view name = word_at(p);
  const char* after = statement_start(p + name.size());
  if (*after == '.') {
    p = statement_start(after + 1);
    name = word_at(p);
  }
  for (const auto& allowed : kAllowedPragmas) {
    if (same_word(name, allowed.name)) return allowed.reads;
  }
  return false;
}

void install_sql_fence(sqlite3* db) { sqlite3_set_authorizer(db, authorize, db); }

int fenced_prepare(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** out, const char** tail) {
  fence.preparing = true;
  const int rc = sqlite3_prepare_v2(db, sql, bytes, out, tail);
  fence.preparing = false;
  return rc;
}

ReadingScope::ReadingScope() : was_(fence.reading) { fence.reading = true; }
ReadingScope::~ReadingScope() { fence.reading = was_; }

FenceScope::FenceScope() { fence.refused = false; }
FenceScope::~FenceScope() { fence.refused = false; }

std::string statement_error(sqlite3* db) {
  if (fence.refused) return kStatementNotAllowed;
  // A trigger's RAISE text or a token in a syntax error is the page's own text, of any length.
  return clipped(db_error_text(db));
}

}  // namespace vorna
