#pragma once
// Keeps the page's SQL inside the store it opened. The page sends SQL text of its own making; a
// statement that attaches another file, exports the store into one or vacuums it into one would
// write a copy of the store (in clear, with an empty key) anywhere the program may write. Nothing
// in the program needs those, so the store's connection refuses them.
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace vorna {

inline constexpr char kStatementNotAllowed[] = "This statement is not allowed.";

// Installs the refusal on the connection the page's statements run on.
void install_sql_fence(sqlite3* db);

// sqlite3_prepare_v2, with the fence told that the page's own text is being read: every ATTACH
// there is refused. While a statement steps, only the attachments SQLite makes for itself to
// rebuild the store in place (a plain VACUUM) get through.
int fenced_prepare(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** out, const char** tail);

// Brackets one command's work on the connection: a refusal is reported only by the command whose
// statement caused it, never by a later call that happens to run on the same thread.
class FenceScope {
 public:
  FenceScope();
  ~FenceScope();
  FenceScope(const FenceScope&) = delete;
  FenceScope& operator=(const FenceScope&) = delete;
};

// The text for a failure just reported by the connection: the fence's own message when it
// refused the statement, else the database's error text, cut to a quotable length.
std::string statement_error(sqlite3* db);

}  // namespace vorna
