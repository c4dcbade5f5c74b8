#pragma once
// Database names, opening and keying, shared by the database, file and backup commands.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/db_state.h"
#include "util/result.h"

struct sqlite3;

namespace vorna {

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
// A connection owned by its holder; closed when dropped.
using Connection = std::unique_ptr<sqlite3, SqliteCloser>;

// The front end's database name below the data directory, or a message. Besides the name's own
// rules, the path must still lie inside the data directory once symbolic links are followed.
Result<std::filesystem::path> resolve_db_path(const std::filesystem::path& data_dir,
                                              const std::string& name);

// Whether two paths name the same file: "/" and "\" alike, repeated separators and interior "."
// ignored, everything else (letter case included) exact.
bool same_db_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The folder that holds the file named by `path`. A trailing separator or "." does not turn the
// file's name into a folder of its own: "a/b.db/" lies in "a", as the page's path rules have it.
std::filesystem::path containing_folder(const std::filesystem::path& path);

// Closes the open database when it is the file at `path`. Takes the DbState lock itself.
void close_if_open_at(const DbState& state, const std::filesystem::path& path);

// Creates the parent folder, opens (or creates) the file and applies the key, proving it fits.
Result<Connection> open_encrypted(const std::filesystem::path& path,
                                  const std::optional<std::string>& key);

// Whether the linked SQLite is SQLCipher. A plain SQLite accepts the key pragma silently and
// writes clear text, so shells check this at start-up and open_encrypted refuses without it.
bool sqlcipher_available();

// Runs every statement of `sql` in order, each prepared and stepped once; the first failure
// stops the batch with the database's error text.
Status exec_batch(sqlite3* db, const std::string& sql);

// The connection's current error text.
std::string db_error_text(sqlite3* db);

}  // namespace vorna
