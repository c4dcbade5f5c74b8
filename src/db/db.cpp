#include "db/db.h"

#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "db/report_functions.h"
#include "db/sql_fence.h"
#include "util/text.h"

namespace vorna {

void SqliteCloser::operator()(sqlite3* db) const {
  if (db) sqlite3_close_v2(db);
}

std::string db_error_text(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? std::string(m) : std::string("out of memory");
}

// ---- names ----------------------------------------------------------------------------------

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Splits on both separators, dropping empty components (repeated or trailing separators).
std::vector<std::string_view> split_components(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_sep(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_sep(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool is_drive_prefix(std::string_view s) {
  if (s.size() < 2 || s[1] != ':') return false;
  const char c = s[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where `p` leads once every symbolic link along it is followed, the last one included even when
// its target does not exist yet (SQLite would create the file at the target). nullopt when that
// cannot be told: a loop of links, or a folder that cannot be read.
std::optional<std::filesystem::path> resolved(std::filesystem::path p) {
  constexpr int kMaxHops = 40;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    std::error_code ec;
    std::filesystem::path r = std::filesystem::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    struct stat st {};
    if (::lstat(r.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return r;
    std::filesystem::path target = std::filesystem::read_symlink(r, ec);
    if (ec) return std::nullopt;
    p = target.is_absolute() ? target : r.parent_path() / target;
  }
  return std::nullopt;
}

bool resolves_inside(const std::filesystem::path& folder, const std::filesystem::path& p) {
  // The folder may itself be reached through links (a moved home folder): compare resolved forms.
  const auto base = resolved(folder);
  const auto full = resolved(p);
  if (!base || !full) return false;
  const std::filesystem::path rel = full->lexically_relative(*base);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

Result<std::filesystem::path> resolve_db_path(const std::filesystem::path& data_dir,
                                              const std::string& name) {
  if (trim_unicode_space(name).empty()) return err("Database path is empty");
  const auto refuse = [] { return err("Database path must be relative to the app data directory"); };
  // Windows forms are refused here too, so the same names work (or fail) on every platform:
  // a root separator covers "/x", "\x", "\\server\share" and "\\?\" names.
  if (is_sep(name.front()) || is_drive_prefix(name)) return refuse();
  const auto parts = split_components(name);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") return refuse();
    if (parts[i] == "." && i == 0) return refuse();
  }
  std::string joined = name;
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  std::filesystem::path full = data_dir / joined;
  // The name is plain, but a symbolic link inside the data folder could still lead out of it.
  if (!resolves_inside(data_dir, full)) return refuse();
  return full;
}

namespace {

struct PathForm {
  bool rooted = false;
  std::vector<std::string_view> parts;
};

PathForm path_form(const std::string& s) {
  PathForm f;
  f.rooted = !s.empty() && is_sep(s.front());
  for (auto c : split_components(s)) {
    // A leading "." of a relative path is significant; any other is not.
    if (c == "." && (f.rooted || !f.parts.empty())) continue;
    f.parts.push_back(c);
  }
  return f;
}

}  // namespace

bool same_db_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string& sa = a.native();
  const std::string& sb = b.native();
  PathForm fa = path_form(sa), fb = path_form(sb);
  return fa.rooted == fb.rooted && fa.parts == fb.parts;
}

std::filesystem::path containing_folder(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  while (p.has_relative_path() && (!p.has_filename() || p.filename() == ".")) p = p.parent_path();
  return p.parent_path();
}

void close_if_open_at(const DbState& state, const std::filesystem::path& path) {
  std::lock_guard lk(state->lock);
  if (state->open && same_db_path(state->open->path, path)) {
    state->open.reset();
    replace_readers(*state);
    ++state->writes;
    after_call(*state);
  }
}

// ---- opening --------------------------------------------------------------------------------

namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr const char* kProbe = "SELECT count(*) FROM sqlite_master";
constexpr const char* kWrongKey =
    "Could not open the database: wrong key or the file is not a Vorna database";
constexpr const char* kNulInName = "file name contains an unexpected NUL character";

bool is_hex_key(const std::string& key) {
  if (key.size() != 64) return false;
  for (unsigned char c : key) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

// Reads the one row of the probe: SQLITE_ROW when the key fits the file. A store that another
// program holds locked past the busy wait answers SQLITE_BUSY or SQLITE_LOCKED, which says nothing
// about the key.
int probe(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  const int prepared = sqlite3_prepare_v2(db, kProbe, -1, &st, nullptr);
  if (prepared != SQLITE_OK) {
    sqlite3_finalize(st);
    return prepared;
  }
  const int stepped = sqlite3_step(st);
  sqlite3_finalize(st);
  return stepped;
}

bool busy(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// SQLite counts the memory it holds under one lock for the whole process, so connections reading at
// once on several threads would wait on each other at every allocation. Nothing here reads the
// count. Set before the library starts, which is before anything in the program opens a database.
[[maybe_unused]] const bool kMemoryNotCounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

}  // namespace

bool sqlcipher_available() {
  static const bool available = [] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      sqlite3_close_v2(db);
      return false;
    }
    bool found = false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* v = sqlite3_column_text(st, 0);
      found = v && *v;
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return found;
  }();
  return available;
}

Status exec_batch(sqlite3* db, const std::string& sql) {
  if (sql.size() > static_cast<size_t>(INT_MAX)) return err("string or blob too big");
  const char* p = sql.data();
  const char* end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (fenced_prepare(db, p, static_cast<int>(end - p), &st, &tail) != SQLITE_OK) {
      sqlite3_finalize(st);
      return err(statement_error(db));
    }
    if (!st) {
      // Only white space or comments were left, or SQLite stopped at a NUL byte.
      if (!tail || tail <= p) break;
      p = tail;
      continue;
    }
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      std::string msg = statement_error(db);
      sqlite3_finalize(st);
      return err(std::move(msg));
    }
    sqlite3_finalize(st);
    p = tail;
  }
  return {};
}

Result<Connection> open_encrypted(const std::filesystem::path& path,
                                  const std::optional<std::string>& key) {
  if (!sqlcipher_available()) {
    return err("Database encryption is unavailable: this program is linked against SQLite "
               "without SQLCipher");
  }

  // Checked before anything is made, so a malformed key leaves no empty file or folder behind.
  if (key && !is_hex_key(*key)) return err("Database key must be 64 hex characters");

  const auto parent = containing_folder(path);
  if (!parent.empty()) {
    std::error_code ec;
    if (has_nul(parent)) {
      return err("Cannot create " + clipped(to_valid_utf8(parent.native())) + ": " + kNulInName);
    }
    std::filesystem::create_directories(parent, ec);
    if (!ec && !std::filesystem::is_directory(parent, ec) && !ec) {
      ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) return err("Cannot create " + clipped(to_valid_utf8(parent.native())) + ": " + ec.message());
  }

  // The C interface would silently cut the name at the NUL and open another file.
  if (has_nul(path)) return err(std::string("Could not open the database file: ") + kNulInName);
  // SQLite follows a link in the file's own place, creating the file wherever it points.
  if (struct stat st {}; ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return err("Could not open the database file: the name is a symbolic link");
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    std::string why = raw ? db_error_text(raw) : std::string(sqlite3_errstr(rc));
    return err("Could not open the database file: " + why);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  if (install_report_functions(raw) != SQLITE_OK) return err("Could not open the database file: " + db_error_text(raw));

  if (key) {
    // Safe to splice: the key was checked above to hold hexadecimal digits only.
    std::string stmt = "PRAGMA key = \"x'" + *key + "'\";";
    Status keyed = exec_batch(raw, stmt);
    explicit_bzero(stmt.data(), stmt.size());
    if (!keyed) return keyed.take_error();
  }

  if (const int probed = probe(raw); probed != SQLITE_ROW) {
    return err(busy(probed) ? "Could not open the database: database is busy" : kWrongKey);
  }
  return conn;
}

}  // namespace vorna
