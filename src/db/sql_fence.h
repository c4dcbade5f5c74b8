#pragma once
// Keeps the page's SQL inside the store it opened. The page sends SQL text of its own making; a
// statement that attaches another file, exports the store into one or vacuums it into one would
// write a copy of the store (in clear, with an empty key) anywhere the program may write. A
// pragma can do as much: SQLCipher's log pragmas write into any file named, its re-key pragmas
// leave a store that neither the keychain key nor the recovery code opens, and SQLite's own move
// temporary files elsewhere or loosen what keeps the store whole. Nothing in the program needs
// those, so the store's connection refuses them, and only a short list of pragmas gets through.
//
// The refusal lives on the connection itself (SQLite's authorizer), so it holds for every call
// that prepares a statement there, whichever command it belongs to, and for pragmas reached from
// inside a view or a trigger through their table-valued form.
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace vorna {

inline constexpr char kStatementNotAllowed[] = "This statement is not allowed.";

// Installs the refusal on a connection the page's statements run on. The program's own set-up
// (keying, the journal mode) runs before this, on the bare connection.
void install_sql_fence(sqlite3* db);

// sqlite3_prepare_v2, with the fence told that the page's own text is being read: every ATTACH
// there is refused. While a statement steps, only the attachment SQLite makes for itself to
// rebuild the store in place (a plain VACUUM) gets through.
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

// Brackets the preparing and stepping of statements that may only read: a pragma that does more
// than report is refused even where it is allowed elsewhere, reached by name or as a table.
class ReadingScope {
 public:
  ReadingScope();
  ~ReadingScope();
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;

 private:
  bool was_;
};

// Whether a prepared statement only reads: a query, or a pragma that reports something. SQLite
// calls BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, ATTACH and DETACH read-only, as they change no
// page themselves; inside a read they would end, or open, the transaction that holds its
// statements on one state of the store.
bool only_reads(sqlite3_stmt* st);

// The text for a failure just reported by the connection: the fence's own message when it
// refused the statement, else the database's error text, cut to a quotable length.
std::string statement_error(sqlite3* db);

}  // namespace vorna
