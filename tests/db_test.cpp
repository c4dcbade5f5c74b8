// The encrypted store database: name rules, opening and keying, statements and transactions.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "db/db.h"
#include "db/db_state.h"
#include "db/sql_fence.h"
#include "db/store_file.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::Answer;
using vorna::test::TempDir;
using vorna::test::TestApp;
namespace fs = std::filesystem;

namespace {

// Holds letters as well as digits, so upper(kKey) is a different spelling of the same key.
// kOtherKey is just as well formed, so it gets past the format check and fails on the content
// instead.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kOtherKey(64, '7');
constexpr const char* kRelative = "Database path must be relative to the app data directory";
constexpr const char* kWrongKey =
    "Could not open the database: wrong key or the file is not a Vorna database";
constexpr const char* kBadKey = "Database key must be 64 hex characters";

// toupper is undefined for negative values, which a plain char can hold, hence the step through
// unsigned char.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Returns at most n bytes: the buffer starts at full size and is cut to what was read, so a short
// file gives its whole content and a missing one an empty string. Tests pass 1u << 26 (64 MiB) to
// read a whole store.
std::string read_head(const fs::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

// Sends a call without waiting; the future holds the answer.
std::future<Answer> send(TestApp& app, const std::string& name, const Json& args) { return app.start(name, args); }

// A test app with an encrypted store already open and one table t(a, b).
struct OpenStore {
  TestApp app;
  // Uses EXPECT because the ASSERT macros return from the function and cannot be used in a
  // constructor. A failed open is recorded and the test body still runs.
  OpenStore() {
    auto o = app.call("db_open", {{"path", "store.db"}, {"key", kKey}});
    EXPECT_TRUE(o.ok) << o.error();
    EXPECT_TRUE(app.call("db_run", {{"sql", "CREATE TABLE t(a, b)"}}).ok);
  }
  // A call without params sends null, which db_run treats differently from a list: several
  // statements in one text are accepted with null and refused with values. A braced argument such
  // as {4} becomes the list [4].
  Answer run(const std::string& sql, Json params = nullptr) {
    return app.call("db_run", {{"sql", sql}, {"params", std::move(params)}});
  }
  Answer all(const std::string& sql, Json params = nullptr) {
    return app.call("db_all", {{"sql", sql}, {"params", std::move(params)}});
  }
  // For queries expected to work: a failure is recorded together with its SQL, and the value is
  // returned either way.
  Json rows(const std::string& sql, Json params = nullptr) {
    auto a = all(sql, std::move(params));
    EXPECT_TRUE(a.ok) << sql << ": " << a.error();
    return a.value;
  }
};

}  // namespace

// ---- name rules ------------------------------------------------------------------------------

TEST(DbPath, EmptyNames) {
  // The directory need not exist, as the function is tested on names alone.
  const fs::path dir = "/data/vorna";
  // Blank means more than ASCII spaces: the last two names hold the UTF-8 bytes of the ideographic
  // space and the no-break space.
  for (const char* name : {"", "   ", "\t\n", "\xe3\x80\x80", " \xc2\xa0 "}) {
    auto r = resolve_db_path(dir, name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Database path is empty") << name;
  }
}

TEST(DbPath, NamesReachingOutsideAreRefused) {
  const fs::path dir = "/data/vorna";
  // The rule is stricter than staying inside: "a/../x.db" would end up below the directory but is
  // refused for its "..", and so is a leading "./". One letter and a colon at the start counts as
  // a drive, which is why "a:b.db" is refused.
  for (const char* name :
       {"../x.db", "./x.db", "\\x.db", "/x.db", "C:x.db", "C:\\x.db", "c:/x.db", "z:",
        "\\\\server\\share\\x.db", "//server/share/x.db", "\\\\?\\C:\\x.db", "\\\\.\\pipe\\x",
        "..", ".", "./", ".\\x.db", "a/../x.db", "a\\..\\..\\x.db", "a/b/..", "sub/../../etc/x.db",
        "/etc/passwd", "..\\..\\x.db", "a:b.db"}) {
    auto r = resolve_db_path(dir, name);
    // The message is built only when the assertion fails, which is when the result does hold a
    // value to print.
    ASSERT_FALSE(r.ok()) << name << " -> " << r.value();
    EXPECT_EQ(r.error(), kRelative) << name;
  }
}

TEST(DbPath, AcceptedNamesStayBelowTheDataDirectory) {
  const fs::path dir = "/data/vorna";
  struct Case {
    const char* name;
    const char* joined;
  };
  // Names are joined as given, without trimming. " ../x.db" is accepted because its first part is
  // a space and two dots, an ordinary folder name. "1:x.db" has no drive letter, and in "b/a:c.db"
  // the colon is not at the start.
  for (const Case& c : {Case{" a.db", " a.db"}, Case{"a.db", "a.db"}, Case{"a/./b.db", "a/./b.db"},
                        Case{"a//b.db", "a//b.db"}, Case{"sub\\store.db", "sub/store.db"},
                        Case{"stores/a.db", "stores/a.db"}, Case{"a.db/", "a.db/"},
                        Case{"1:x.db", "1:x.db"}, Case{"x..db", "x..db"}, Case{"..x", "..x"},
                        Case{" ../x.db", " ../x.db"}, Case{".hidden.db", ".hidden.db"},
                        Case{".replaced", ".replaced"}, Case{"b/a:c.db", "b/a:c.db"}}) {
    auto r = resolve_db_path(dir, c.name);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r.value(), dir / c.joined) << c.name;
    // Checks the promise independently of the expected text: after resolving the dots, the path
    // relative to the directory must not be empty or begin with "..". For "a/./b.db" it is a/b.db.
    const fs::path normal = r.value().lexically_normal();
    const auto rel = normal.lexically_relative(dir);
    EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << c.name;
  }
}

TEST(DbPath, SamePathComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Separator style, repeated separators, "." parts and a trailing slash make no difference.
  // Letter case and a trailing space do, and ".." is not resolved, so "/d/a/c/../b.db" differs
  // from "/d/a/b.db" although both can lead to one file.
  for (const Case& c : {Case{"/d/a/b.db", "/d/a\\b.db", true}, Case{"/d/a/b.db", "/d/A\\b.db", false},
                        Case{"/d/a/b.db", "/d//a///b.db", true}, Case{"/d/a/b.db", "/d/./a/./b.db", true},
                        Case{"/d/a/b.db", "/d/a/b.db/", true}, Case{"/d/Store.db", "/d/store.db", false},
                        Case{"/d/a/b.db", "/d/a/c/../b.db", false}, Case{"/d/a.db", "d/a.db", false},
                        Case{"/d/a.db", "/d/a.db ", false}}) {
    EXPECT_EQ(same_db_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // Asked the other way round as well, since the answer must not depend on which path comes
    // first.
    EXPECT_EQ(same_db_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

// ---- opening ---------------------------------------------------------------------------------

TEST(DbOpen, LinkedAgainstSqlcipher) { EXPECT_TRUE(sqlcipher_available()); }

TEST(DbOpen, MalformedKeysAreRefusedBeforeAnythingIsMade) {
  TempDir tmp;
  std::string accented;
  for (int i = 0; i < 32; ++i) accented += "\xc3\xa9";  // 64 bytes, 32 characters
  int n = 0;
  // Covers one character short, one too many, none, and four keys of the right byte length with
  // something that is not a hex digit. The accented key shows that counting bytes alone is not
  // enough.
  for (const std::string& key : {std::string(63, 'a'), std::string(65, 'a'), std::string(),
                                 std::string(63, 'a') + "g", accented, " " + std::string(63, 'a'),
                                 std::string(62, 'a') + "0x"}) {
    // A fresh folder per key (k0, k1 and so on), so one key's leftover cannot hide or cause
    // another's failure.
    const fs::path p = tmp.path() / ("k" + std::to_string(n++)) / "s.db";
    auto c = open_encrypted(p, key);
    ASSERT_FALSE(c.ok()) << key;
    EXPECT_EQ(c.error(), kBadKey) << key;
    // Even the parent folder is missing, so the key is checked before anything is created.
    EXPECT_FALSE(fs::exists(p.parent_path())) << key;
  }
}

TEST(DbOpen, FileAndFolderFailures) {
  TempDir tmp;
  std::ofstream(tmp.path() / "blocker") << "x";
  // "blocker" is a regular file, so the folder below it cannot be made. The message names the
  // folder, not the database file.
  auto blocked = open_encrypted(tmp.path() / "blocker" / "sub" / "s.db", kKey);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Cannot create " + (tmp.path() / "blocker" / "sub").string() + ": ", 0), 0u)
      << blocked.error();

  // A folder at the database's own path gets past creating the parent and fails when the file is
  // opened, hence the other message.
  fs::create_directories(tmp.path() / "dir.db");
  auto dir = open_encrypted(tmp.path() / "dir.db", kKey);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().rfind("Could not open the database file: ", 0), 0u) << dir.error();

  // A NUL byte must not let the name be cut short onto another file.
  std::ofstream(tmp.path() / "a") << "not a database";
  // Cut at the NUL, this path would name the text file "a" written just above. The content check
  // that follows shows that file was left as it was.
  auto nul = open_encrypted(fs::path(tmp.path().string() + "/a" + std::string(1, '\0') + "b.db"), kKey);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().rfind("Could not open the database file: ", 0), 0u) << nul.error();
  EXPECT_EQ(read_head(tmp.path() / "a", 100), "not a database");

  // A trailing separator names no folder: no folder of the file's name may be made, which would
  // block the file of that name for good.
  auto slash = open_encrypted(tmp.path().string() + "/later.db/", kKey);
  ASSERT_TRUE(slash.ok()) << slash.error();
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "later.db"));
  // The plain name opens the file made through the name with the slash, so both spellings reach
  // one file.
  EXPECT_TRUE(open_encrypted(tmp.path() / "later.db", kKey).ok());
  // Trailing separators and "." parts are skipped before the last name is taken off. Taking the
  // plain parent of "/d/a.db/" would give "/d/a.db", and creating that would put a folder in the
  // file's place.
  EXPECT_EQ(containing_folder("/d/a.db/"), fs::path("/d"));
  EXPECT_EQ(containing_folder("/d/a.db/./"), fs::path("/d"));
  EXPECT_EQ(containing_folder("/d/s/a.db"), fs::path("/d/s"));

  std::ofstream(tmp.path() / "text.db") << std::string(5000, 'z');
  // Tried with a key and with none: text that is no database gives the same message in both cases,
  // so the message has to name both possible causes.
  for (const auto& key : {std::optional<std::string>(kKey), std::optional<std::string>()}) {
    auto junk = open_encrypted(tmp.path() / "text.db", key);
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error(), kWrongKey);
  }
}

TEST(DbOpen, StoreIsEncryptedOnDiskAndReadableWithTheRawKey) {
  TestApp app;
  ASSERT_TRUE(app.call("db_open", {{"path", "shop/store.db"}, {"key", kKey}}).ok);
  ASSERT_TRUE(app.call("db_run", {{"sql", "CREATE TABLE t(v TEXT)"}}).ok);
  ASSERT_TRUE(app.call("db_run", {{"sql", "INSERT INTO t VALUES (?)"}, {"params", {"plain-marker"}}}).ok);
  // Closing folds the log into the main file. Without it the row could still lie in the -wal file,
  // and searching the main file for the marker would prove nothing.
  ASSERT_TRUE(app.call("db_close").ok);

  const fs::path file = app.data_dir() / "shop" / "store.db";
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // At least one full page must be there, or the searches below would pass on an empty file.
  ASSERT_GE(bytes.size(), 4096u);
  // The length is given because the header of a plain SQLite file ends in a NUL byte, which would
  // otherwise end the string at 15 characters.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(bytes.find("plain-marker"), std::string::npos);
  EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);

  // The stock sqlcipher tool reads it with the same raw key, so the format is SQLCipher 4's own.
  const fs::path script = app.root() / "q.sql";
  const fs::path out = app.root() / "q.out";
  // The x'...' form hands SQLCipher the 32 key bytes directly instead of a passphrase to derive a
  // key from. The tool can read the store only if the app keys it the same way.
  std::ofstream(script) << "PRAGMA key = \"x'" << kKey << "'\";\nSELECT v FROM t;\n";
  // Needs the sqlcipher command on the machine. Its error output goes into the same file, so the
  // check below can print it on failure.
  const std::string cmd = "sqlcipher -batch '" + file.string() + "' < '" + script.string() +
                          "' > '" + out.string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(read_head(out, 4096).find("plain-marker"), std::string::npos) << read_head(out, 4096);

  // Upper-case hexadecimal names the same key.
  ASSERT_TRUE(app.call("db_open", {{"path", "shop/store.db"}, {"key", upper(kKey)}}).ok);
  auto rows = app.call("db_all", {{"sql", "SELECT v FROM t"}});
  EXPECT_EQ(rows.value, Json::parse(R"([{"v":"plain-marker"}])"));
}

// A store another program holds locked is busy, not a wrong key: the shop must not be sent to
// look for a key that was never lost.
TEST(DbOpen, AStoreHeldLockedPastTheWaitIsBusyNotAWrongKey) {
  TestApp app;
  ASSERT_TRUE(app.call("db_open", {{"path", "held.db"}, {"key", kKey}}).ok);
  ASSERT_TRUE(app.call("db_run", {{"sql", "CREATE TABLE t(x)"}}).ok);
  ASSERT_TRUE(app.call("db_close").ok);
  // A second connection, opened beside the app, plays the part of the other program.
  auto holder = open_encrypted(app.data_dir() / "held.db", kKey);
  ASSERT_TRUE(holder) << holder.error();
  // In write-ahead logging a writer does not keep readers out, so the exclusive lock would not
  // block the open. With a rollback journal it shuts out readers too.
  ASSERT_EQ(sqlite3_exec(holder->get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder->get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The lock is held during the whole call, so no length of waiting lets this open succeed.
  auto held = app.call("db_open", {{"path", "held.db"}, {"key", kKey}});
  EXPECT_FALSE(held.ok);
  EXPECT_EQ(held.error(), "Could not open the database: database is busy");
  sqlite3_exec(holder->get(), "COMMIT", nullptr, nullptr, nullptr);
  EXPECT_TRUE(app.call("db_open", {{"path", "held.db"}, {"key", kKey}}).ok) << "free again once let go";
}

TEST(DbOpen, WrongKeyOrMissingKeyIsRefusedAndLeavesNothingOpen) {
  TestApp app;
  // A reference to the app's live state, so the checks below see what each command has just
  // changed.
  auto& state = *app.ctx().db;
  // A plain database (no key) holding a table.
  ASSERT_TRUE(app.call("db_open", {{"path", "plain.db"}, {"key", nullptr}}).ok);
  ASSERT_TRUE(app.call("db_run", {{"sql", "CREATE TABLE p(x)"}}).ok);
  EXPECT_EQ(read_head(app.data_dir() / "plain.db", 16), std::string("SQLite format 3\0", 16));
  // An encrypted one.
  ASSERT_TRUE(app.call("db_open", {{"path", "enc.db"}, {"key", kKey}}).ok);
  ASSERT_TRUE(app.call("db_run", {{"sql", "CREATE TABLE e(x)"}}).ok);

  struct Case {
    const char* path;
    Json key;
  };
  // The three mismatches: a key for a plain file, no key for an encrypted one, and a well-formed
  // but different key. One message serves for them all, so a caller cannot tell them apart by it.
  for (const Case& c : {Case{"plain.db", kKey}, Case{"enc.db", nullptr}, Case{"enc.db", kOtherKey}}) {
    // Opens a good store again in each round, so there is something for the failing open to close.
    ASSERT_TRUE(app.call("db_open", {{"path", "enc.db"}, {"key", kKey}}).ok);
    ASSERT_TRUE(state.open.has_value());
    auto a = app.call("db_open", {{"path", c.path}, {"key", c.key}});
    ASSERT_FALSE(a.ok) << c.path;
    EXPECT_EQ(a.error(), kWrongKey) << c.path << " " << c.key;
    // A refused open does not fall back to the previous database: that one is closed already, and
    // later statements fail until a db_open succeeds.
    EXPECT_FALSE(state.open.has_value());
    EXPECT_EQ(app.call("db_all", {{"sql", "SELECT 1"}}).error(), "Database is not open");
  }
  // A malformed key also closes what was open, and makes no file.
  ASSERT_TRUE(app.call("db_open", {{"path", "enc.db"}, {"key", kKey}}).ok);
  EXPECT_EQ(app.call("db_open", {{"path", "new/new.db"}, {"key", "abc"}}).error(), kBadKey);
  EXPECT_FALSE(state.open.has_value());
  EXPECT_FALSE(fs::exists(app.data_dir() / "new"));
}

// The whole file's bytes, and when it was last written.
struct FileImage {
  std::string bytes;
  fs::file_time_type written;
  // The time is kept beside the bytes because a write that puts back identical bytes would
  // otherwise go unnoticed. Content past 64 MiB would not be compared.
  static FileImage of(const fs::path& p) { return {read_head(p, 1u << 26), fs::last_write_time(p)}; }
  bool operator==(const FileImage& o) const { return bytes == o.bytes && written == o.written; }
};

// Replaces the whole content and, unlike the folder-making helpers, expects the parent folder to
// exist. Writing by size keeps the NUL bytes that store pages contain.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs every statement in the text in turn until one fails and returns SQLite's result code, for
// connections the test holds itself.
int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A file cut short of a page, or whose last page does not read with the key that opens its first,
// opens as a store in appearance only: the page's set-up statements then write into it.
TEST(DbOpen, AStoreCutShortOrSpoiltAtItsEndIsDamagedBeforeAnythingIsWritten) {
  OpenStore s;
  const fs::path file = s.app.data_dir() / "store.db";
  // Every size the store passes through reads whole, first and last page alike.
  for (int i = 0; i < 24; ++i) {
    // Two values of 3,000 bytes cannot share a page of 4,096, so the file grows by about a page in
    // each round and the last page is a new one each time.
    ASSERT_TRUE(s.run("INSERT INTO t VALUES (?, randomblob(3000))", {i}).ok);
    // The file is inspected closed, with the log folded in, so the answer rests on the file alone.
    ASSERT_TRUE(s.app.call("db_close").ok);
    EXPECT_EQ(inspect_store_file(file, kKey), StoreFile::whole) << "after row " << i;
    EXPECT_EQ(inspect_store_file(file, upper(kKey)), StoreFile::whole);
    ASSERT_TRUE(s.app.call("db_open", {{"path", "store.db"}, {"key", kKey}}).ok);
  }
  ASSERT_TRUE(s.app.call("db_close").ok);
  const std::string original = read_head(file, 1u << 26);
  ASSERT_EQ(original.size() % 4096, 0u);
  EXPECT_EQ(inspect_store_file(file, kOtherKey), StoreFile::key_refused);
  EXPECT_EQ(inspect_store_file(file, ""), StoreFile::whole);

  std::string spoilt_end = original;
  // The changed bytes lie between 2,000 and 1,900 from the end, inside the last 4,096-byte page,
  // so the first page still accepts the key. XOR with a non-zero value is certain to change each
  // byte.
  for (size_t i = original.size() - 2000; i < original.size() - 1900; ++i) spoilt_end[i] = static_cast<char>(spoilt_end[i] ^ 0x5a);
  std::string spoilt_mac = original;
  // A SQLCipher page ends with its authentication code, so flipping one bit of the file's last
  // byte spoils the check and leaves the page's data as it was.
  spoilt_mac[original.size() - 1] = static_cast<char>(spoilt_mac.back() ^ 1);
  struct Case {
    const char* what;
    std::string bytes;
    StoreFile state;
  };
  // The cut files are no longer a multiple of 4,096 bytes long, which sets them apart from the
  // spoilt ones, whose length is right but whose last page fails its check.
  const Case cases[] = {
      {"cut by 100 bytes", original.substr(0, original.size() - 100), StoreFile::cut},
      {"cut by 1,000 bytes", original.substr(0, original.size() - 1000), StoreFile::cut},
      {"the last page spoilt", spoilt_end, StoreFile::spoilt_end},
      {"one bit of the last page's check spoilt", spoilt_mac, StoreFile::spoilt_end},
  };
  for (const auto& c : cases) {
    // The store is closed at this point in every round: it was closed before the loop, and each
    // open inside it is refused.
    write_file(file, c.bytes);
    EXPECT_EQ(inspect_store_file(file, kKey), c.state) << c.what;
    const FileImage before = FileImage::of(file);
    auto opened = s.app.call("db_open", {{"path", "store.db"}, {"key", kKey}});
    EXPECT_EQ(opened.error(), "The store file is damaged") << c.what;
    EXPECT_FALSE(s.app.ctx().db->open.has_value());
    // Size, content and write time are all as before, so the damage is found before any set-up
    // statement can reach the file.
    EXPECT_TRUE(FileImage::of(file) == before) << c.what << ": nothing may be written into it";
    EXPECT_FALSE(fs::exists(file.string() + "-wal")) << c.what;
    // Another key is still another key: the file's own bytes speak for it only where they can.
    if (c.state == StoreFile::spoilt_end) {
      EXPECT_EQ(inspect_store_file(file, kOtherKey), StoreFile::key_refused) << c.what;
    }
  }
  write_file(file, original);
  // With the original bytes back the same name opens again, so the refusals left nothing behind
  // that blocks it.
  ASSERT_TRUE(s.app.call("db_open", {{"path", "store.db"}, {"key", kKey}}).ok);
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":24}])"));
}

// A store whose newest pages are still in its write-ahead log is whole, as the log is part of it:
// one held open, one whose program ended without closing it, and one whose checkpoint was cut off
// while it rewrote the last page of the file.
TEST(DbOpen, AStoreWithItsNewestPagesInTheLogIsWhole) {
  OpenStore s;
  ASSERT_TRUE(s.run("INSERT INTO t VALUES (0, randomblob(20000))").ok);
  ASSERT_TRUE(s.app.call("db_close").ok);
  const fs::path file = s.app.data_dir() / "store.db";
  // This connection stays open for most of the test. Closing the last connection folds the log
  // back and removes it, which would end the state under test.
  auto holder = open_encrypted(file, kKey);
  ASSERT_TRUE(holder) << holder.error();
  sqlite3* db = holder->get();
  // Switching off automatic checkpoints keeps later writes in the log until the test asks for one.
  // The VACUUM and the truncating checkpoint give a compact file and an empty log to start from.
  ASSERT_EQ(exec(db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; VACUUM; PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
  const auto main_size = fs::file_size(file);
  // The store grows in the log only; a rebuild then writes every page of it there too.
  ASSERT_EQ(exec(db, "UPDATE t SET b = randomblob(20000); INSERT INTO t SELECT a + 1, randomblob(30000) FROM t;"), SQLITE_OK);
  EXPECT_EQ(inspect_store_file(file, kKey), StoreFile::whole) << "held open, the store longer than its file";
  ASSERT_EQ(exec(db, "VACUUM"), SQLITE_OK);
  // The main file has not grown, so the new content is in the log alone; the next line shows that
  // the log now outweighs the file.
  ASSERT_EQ(fs::file_size(file), main_size);
  ASSERT_GT(fs::file_size(file.string() + "-wal"), main_size);
  EXPECT_EQ(inspect_store_file(file, kKey), StoreFile::whole) << "held open, the log growing";

  // What a power cut leaves: the file and its log as they stood.
  const fs::path image = s.app.data_dir() / "image.db";
  // Nothing writes between the two copies, so file and log belong to the same moment. The copy has
  // no connection of its own, just as after a power cut.
  fs::copy_file(file, image);
  fs::copy_file(file.string() + "-wal", image.string() + "-wal");
  EXPECT_EQ(inspect_store_file(image, kKey), StoreFile::whole) << "closed uncleanly";
  // A checkpoint writes only pages the log holds, so one cut off by the power leaves a page of the
  // file spoilt that the log still holds whole.
  std::string torn = read_head(image, 1u << 26);
  ASSERT_EQ(torn.size(), main_size);
  // Clears the first half of the last 4,096-byte page, leaving the length and the rest of the page
  // alone.
  for (size_t i = torn.size() - 4096; i < torn.size() - 2048; ++i) torn[i] = 0;
  write_file(image, torn);
  EXPECT_EQ(inspect_store_file(image, kKey), StoreFile::whole) << "the log holds the last page";
  // The same bytes under a name with no log beside it: the answer changes to spoilt, which shows
  // that it was the log that made the difference above.
  const fs::path bare = s.app.data_dir() / "bare.db";
  write_file(bare, torn);
  EXPECT_EQ(inspect_store_file(bare, kKey), StoreFile::spoilt_end) << "without its log";
  // Opening replays the log over the torn page, so the rows come back complete.
  ASSERT_TRUE(s.app.call("db_open", {{"path", "image.db"}, {"key", kKey}}).ok);
  EXPECT_EQ(s.rows("SELECT count(*) AS n, sum(length(b)) AS bytes FROM t"), Json::parse(R"([{"bytes":50000,"n":2}])"));
  EXPECT_EQ(s.rows("PRAGMA cipher_version").size(), 1u);
  ASSERT_TRUE(s.app.call("db_close").ok);
  auto check = open_encrypted(image, kKey);
  ASSERT_TRUE(check);
  // Goes through the pages on a connection of its own, after the app has let go of the file, to
  // confirm that the recovery left the whole store readable.
  auto pages = check_store_pages(check->get());
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_TRUE(pages->whole) << pages->found;
  check.value().reset();

  // After a checkpoint the file alone holds everything.
  ASSERT_EQ(exec(db, "PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  // Ends the connection behind db, so that pointer must not be used after this line.
  holder.value().reset();
  EXPECT_EQ(inspect_store_file(file, kKey), StoreFile::whole) << "after a checkpoint";
  ASSERT_TRUE(s.app.call("db_open", {{"path", "store.db"}, {"key", kKey}}).ok);
}

// A page spoilt in the middle of the file passes the door, which reads only the first and last:
// the longer check finds it, on a reading connection, while the store stays open for the shop to
// export from or restore over.
TEST(DbOpen, TheCheckOfEveryPageFindsASpoiltPageInTheMiddle) {
  OpenStore s;
  // Sixty rows of 3,000 bytes take about a page each, so the middle of the file is sure to belong
  // to t.
  ASSERT_TRUE(s.run("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 60) "
                    "INSERT INTO t SELECT i, randomblob(3000) FROM c").ok);
  // Created after t was filled, so its page is added near the end, away from the page spoilt
  // below. That is what lets it be read later.
  ASSERT_TRUE(s.run("CREATE TABLE small(x)").ok);
  ASSERT_TRUE(s.run("INSERT INTO small VALUES (1)").ok);
  EXPECT_EQ(s.app.call("db_check").value, Json::parse(R"({"whole":true})"));
  ASSERT_TRUE(s.app.call("db_close").ok);
  EXPECT_EQ(s.app.call("db_check").error(), "Database is not open");

  const fs::path file = s.app.data_dir() / "store.db";
  std::string bytes = read_head(file, 1u << 26);
  // The middle page, counted from 0: with 64 pages this is page 32, starting at byte 131,072.
  const size_t middle = bytes.size() / 4096 / 2;
  // Changes 448 bytes inside that one page, and so leaves the first and last pages intact.
  for (size_t i = middle * 4096 + 64; i < middle * 4096 + 512; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x41);
  write_file(file, bytes);
  // The quick inspection cannot see this damage, so opening still succeeds. A caller who needs
  // certainty has to send db_check.
  EXPECT_EQ(inspect_store_file(file, kKey), StoreFile::whole);
  ASSERT_TRUE(s.app.call("db_open", {{"path", "store.db"}, {"key", kKey}}).ok);
  auto checked = s.app.call("db_check");
  ASSERT_TRUE(checked.ok) << checked.error();
  EXPECT_EQ(checked.value["whole"], false);
  // Only some description is required; its wording is left open.
  EXPECT_FALSE(checked.value["found"].get<std::string>().empty());
  // What still reads, reads: the shop can take out what it needs.
  EXPECT_EQ(s.rows("SELECT x FROM small"), Json::parse(R"([{"x":1}])"));
  EXPECT_EQ(s.app.call("db_check").value["whole"], false) << "asked again, it says the same";
}

TEST(DbOpen, ConnectionSettingsAndReopen) {
  OpenStore s;
  // The page may not read these pragmas; the connection's settings are read beside the fence.
  const auto setting = [&s](const char* pragma) {
    sqlite3* db = s.app.ctx().db->open->connection;
    sqlite3_set_authorizer(db, nullptr, nullptr);
    std::string value;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, pragma, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      // Copied into a string before the statement is finalized, as SQLite's text pointer is no
      // longer valid after that. If preparing or stepping fails, the value stays empty and the
      // comparison fails.
      value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    install_sql_fence(db);
    return value;
  };
  EXPECT_EQ(setting("PRAGMA journal_mode"), "wal");
  // 1 is SQLite's NORMAL level.
  EXPECT_EQ(setting("PRAGMA synchronous"), "1");
  EXPECT_EQ(setting("PRAGMA busy_timeout"), "5000");
  // SQLite keeps this setting per connection and usually starts with it off, so every open has to
  // turn it on. The insert below, pointing at a parent that does not exist, shows it at work.
  EXPECT_EQ(setting("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(s.all("PRAGMA journal_mode").error(), "This statement is not allowed.");
  ASSERT_TRUE(s.run("CREATE TABLE parent(id INTEGER PRIMARY KEY)").ok);
  ASSERT_TRUE(s.run("CREATE TABLE child(p INTEGER REFERENCES parent(id))").ok);
  auto fk = s.run("INSERT INTO child VALUES (7)");
  ASSERT_FALSE(fk.ok);
  EXPECT_NE(fk.error().find("FOREIGN KEY constraint failed"), std::string::npos) << fk.error();

  ASSERT_TRUE(s.run("INSERT INTO t VALUES (1, 2)").ok);
  // Opening the store that is already open is allowed: it replaces the connection, and the
  // committed row is still there.
  ASSERT_TRUE(s.app.call("db_open", {{"path", "store.db"}, {"key", kKey}}).ok);
  ASSERT_TRUE(s.app.ctx().db->open.has_value());
  EXPECT_EQ(s.app.ctx().db->open->path, s.app.data_dir() / "store.db");
  EXPECT_EQ(s.rows("SELECT a, b FROM t"), Json::parse(R"([{"a":1,"b":2}])"));

  // The second round closes with nothing open, which must succeed in the same way.
  for (int i = 0; i < 2; ++i) {
    auto c = s.app.call("db_close");
    ASSERT_TRUE(c.ok);
    EXPECT_TRUE(c.value.is_null());
    EXPECT_FALSE(s.app.ctx().db->open.has_value());
  }
}

// Opening leaves the statistics alone (they would hold up the sign-in screen); closing brings them
// up to date, so a store that is opened and closed keeps statistics for its indexed tables.
TEST(DbOpen, StatisticsAreTakenAtCloseNotAtOpen) {
  OpenStore s;
  ASSERT_TRUE(s.run("CREATE INDEX t_a ON t(a)").ok);
  ASSERT_TRUE(s.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                    "INSERT INTO t SELECT i, i % 7 FROM n").ok);
  const std::string stats = "SELECT count(*) AS n FROM sqlite_master WHERE name = 'sqlite_stat1'";
  // The statistics table does not exist yet, although the store has been opened once and now has
  // an indexed table.
  EXPECT_EQ(s.rows(stats)[0]["n"], 0);
  ASSERT_TRUE(s.app.call("db_close").ok);
  ASSERT_TRUE(s.app.call("db_open", {{"path", "store.db"}, {"key", kKey}}).ok);
  EXPECT_EQ(s.rows(stats)[0]["n"], 1);
  // The first number is the row count and the second the average number of rows per value of a. As
  // a runs from 1 to 500 without repeats, that is 500 and 1.
  EXPECT_EQ(s.rows("SELECT stat FROM sqlite_stat1 WHERE idx = 't_a'"), Json::parse(R"([{"stat":"500 1"}])"));
}

TEST(DbOpen, BadArgumentsAndNamesTouchNothing) {
  TestApp app;
  struct Case {
    Json args;
    std::string error;
  };
  const std::vector<Case> arg_cases{
      {Json::object(), "invalid args `path` for command `db_open`: command db_open missing required key path"},
      {{{"path", 5}}, "invalid args `path` for command `db_open`: invalid type: integer `5`, expected a string"},
      {{{"path", "a.db"}, {"key", 5}},
       "invalid args `key` for command `db_open`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : arg_cases) EXPECT_EQ(app.call("db_open", c.args).error(), c.error) << c.args;
  // Argument errors come before the data directory is even made.
  EXPECT_FALSE(fs::exists(app.data_dir()));

  // These get past the argument check and fail on the path rule, whatever the key.
  for (const char* name : {"../escape.db", "/tmp/escape.db", "C:\\escape.db", "\\\\srv\\s\\e.db"}) {
    EXPECT_EQ(app.call("db_open", {{"path", name}, {"key", kKey}}).error(), kRelative) << name;
  }
  EXPECT_EQ(app.call("db_open", {{"path", " \t"}}).error(), "Database path is empty");
  // is_empty throws on a missing path, so this also shows that the data directory has been made by
  // now, with nothing in it.
  EXPECT_TRUE(fs::is_empty(app.data_dir()));
  // Together with the next line, looks in the folders a climbing or misread name could have
  // reached.
  EXPECT_FALSE(fs::exists(app.root() / "escape.db"));
  EXPECT_FALSE(fs::exists(app.data_dir().parent_path() / "escape.db"));

  for (const char* cmd : {"db_run", "db_all"}) {
    EXPECT_EQ(app.call(cmd, Json::object()).error(),
              std::string("invalid args `sql` for command `") + cmd + "`: command " + cmd +
                  " missing required key sql");
    EXPECT_EQ(app.call(cmd, {{"sql", "SELECT 1"}, {"params", "x"}}).error(),
              std::string("invalid args `params` for command `") + cmd +
                  "`: invalid type: string \"x\", expected a sequence");
  }
}

TEST(DbOpen, DataDirectoryFailureLeavesTheOpenDatabase) {
  OpenStore s;
  const fs::path dir = s.app.data_dir();
  // On Linux the open files follow the renamed folder, so the connection goes on working while the
  // directory's old path becomes free for the blocking file.
  fs::rename(dir, dir.parent_path() / "moved");
  std::ofstream(dir) << "x";
  auto a = s.app.call("db_open", {{"path", "other.db"}, {"key", kKey}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error().rfind("Cannot create " + dir.string() + ": ", 0), 0u) << a.error();
  // Unlike a wrong or malformed key, a failure to make the data directory comes before the old
  // database is closed, so it stays usable.
  EXPECT_TRUE(s.app.ctx().db->open.has_value());
  EXPECT_TRUE(s.all("SELECT count(*) AS n FROM t").ok);
}

// ---- statements ------------------------------------------------------------------------------

TEST(DbStatements, EveryCommandNeedsAnOpenDatabase) {
  TestApp app;
  for (const char* cmd : {"db_run", "db_all", "db_begin", "db_commit", "db_rollback"}) {
    // The begin, commit and rollback commands have no use for sql, and the extra argument does not
    // disturb them: they get as far as the missing database like the others.
    auto a = app.call(cmd, {{"sql", "SELECT 1"}});
    ASSERT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.error(), "Database is not open") << cmd;
  }
}

TEST(DbStatements, ParameterMapping) {
  OpenStore s;
  const Json params = Json::parse(
      R"([null, true, false, 42, -7, 9223372036854775807, -9223372036854775808,
          9223372036854775808, 18446744073709551615, 1.5, 1e2, 100000000000000000000, "x", ""])");
  std::string sql = "SELECT ";
  for (size_t i = 1; i <= params.size(); ++i) {
    if (i > 1) sql += ", ";
    // Numbered placeholders let one value fill both columns, its SQLite type and the value itself.
    // Adding 100 keeps the column names the same length.
    sql += "typeof(?" + std::to_string(i) + ") AS t" + std::to_string(100 + i) + ", ?" +
           std::to_string(i) + " AS v" + std::to_string(100 + i);
  }
  auto rows = s.rows(sql, params);
  ASSERT_EQ(rows.size(), 1u);
  const Json& r = rows[0];
  // Booleans become 1 and 0. Whole numbers up to 9223372036854775807 stay integers, and one more
  // turns into a real with rounded digits. 1e2 was written as a real and stays one.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"null", "null"},   {"integer", "1"}, {"integer", "0"},
      {"integer", "42"},  {"integer", "-7"}, {"integer", "9223372036854775807"},
      {"integer", "-9223372036854775808"}, {"real", "9.223372036854776e+18"},
      {"real", "1.8446744073709552e+19"}, {"real", "1.5"}, {"real", "100.0"},
      {"real", "1e+20"}, {"text", "\"x\""}, {"text", "\"\""}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string n = std::to_string(101 + i);
    EXPECT_EQ(r["t" + n], expected[i].first) << i;
    // Compares the dumped text, which keeps 100.0 apart from 100.
    EXPECT_EQ(dump_json(r["v" + n]), expected[i].second) << i;
  }
}

TEST(DbStatements, ListsAndObjectsAreRefusedBeforeAnythingRuns) {
  OpenStore s;
  // The forbidden value stands first, last or alone, so the whole list has to be looked at. "[1,
  // []]" has two values for one placeholder and still gets the type message, so types are checked
  // before the count.
  for (const char* bad : {"[[1]]", R"([{"a": 1}])", "[1, []]", R"([[], {"b": 2}])"}) {
    for (const char* cmd : {"db_run", "db_all"}) {
      auto a = s.app.call(cmd, {{"sql", "INSERT INTO t VALUES (1, ?)"}, {"params", Json::parse(bad)}});
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.error(), "Parameters must be string, number or null") << cmd << " " << bad;
    }
  }
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
}

TEST(DbStatements, ParameterCountMustMatch) {
  OpenStore s;
  struct Case {
    const char* sql;
    const char* params;
    const char* error;
  };
  // Binding stops at the first value too many, so five values for one placeholder are reported as
  // 2, not 5. With "?3" the highest number decides, so three values are needed although one is
  // used.
  for (const Case& c :
       {Case{"SELECT ?", "[1, 2]", "Got 2, needed 1"}, Case{"SELECT ?", "[]", "Got 0, needed 1"},
        Case{"SELECT ?", "[1, 2, 3, 4, 5]", "Got 2, needed 1"}, Case{"SELECT 1", "[1]", "Got 1, needed 0"},
        Case{"SELECT 1", "[1, 2, 3]", "Got 1, needed 0"}, Case{"SELECT ?3", "[1]", "Got 1, needed 3"},
        Case{"INSERT INTO t VALUES (?, ?)", "[1]", "Got 1, needed 2"}}) {
    for (const char* cmd : {"db_run", "db_all"}) {
      auto a = s.app.call(cmd, {{"sql", c.sql}, {"params", Json::parse(c.params)}});
      ASSERT_FALSE(a.ok) << c.sql;
      EXPECT_EQ(a.error(), std::string("Wrong number of parameters passed to query. ") + c.error)
          << cmd << " " << c.sql << " " << c.params;
    }
  }
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
  // The value for ?2 is not used by the query but must still be given.
  EXPECT_EQ(s.rows("SELECT ?3 AS x, ?1 AS y", Json::parse("[1, 2, 3]")),
            Json::parse(R"([{"x":3,"y":1}])"));
}

TEST(DbStatements, RowObjects) {
  OpenStore s;
  // Columns come out in name order, not in the order selected. When a name repeats, the last
  // column of that name wins, as the next two lines show.
  EXPECT_EQ(dump_json(s.rows("SELECT 1 AS b, 2 AS a")), R"([{"a":2,"b":1}])");
  EXPECT_EQ(dump_json(s.rows("SELECT 1 AS x, 2 AS x")), R"([{"x":2}])");
  EXPECT_EQ(dump_json(s.rows("SELECT 1 AS x, 2 AS y, 3 AS x")), R"([{"x":3,"y":2}])");
  // Byte order: upper case before lower case, multi-byte characters last.
  EXPECT_EQ(dump_json(s.rows("SELECT 1 AS \"é\", 2 AS z, 3 AS Z, 4 AS \"_\"")),
            R"([{"Z":3,"_":4,"z":2,"é":1}])");
  // JSON has no infinity, so both infinities become null. Blobs become base64, with 00 ff giving
  // "AP8=" and an empty one an empty string. The stray byte in the text is replaced by U+FFFD. An
  // unnamed column is called by its expression.
  auto values = s.rows(
      "SELECT 9e999 AS inf, -9e999 AS ninf, x'00ff' AS blob, x'' AS empty, "
      "CAST(x'41ff42' AS TEXT) AS bad, 'naïra ₦' AS good, NULL AS n, 1.25 AS r, "
      "-9223372036854775808 AS i, 1 + 1");
  // The literal is split after \xbd because a hex escape takes in every hex digit that follows,
  // and "B" is one.
  EXPECT_EQ(dump_json(values),
            "[{\"1 + 1\":2,\"bad\":\"A\xef\xbf\xbd" "B\",\"blob\":\"AP8=\",\"empty\":\"\","
            "\"good\":\"naïra ₦\",\"i\":-9223372036854775808,\"inf\":null,\"n\":null,"
            "\"ninf\":null,\"r\":1.25}]");

  ASSERT_TRUE(s.run("INSERT INTO t VALUES (2, 'b'), (1, 'a'), (3, 'c')").ok);
  EXPECT_EQ(dump_json(s.rows("SELECT b FROM t ORDER BY a DESC")), R"([{"b":"c"},{"b":"b"},{"b":"a"}])");
  // No match gives an empty list, not null or an error.
  EXPECT_EQ(s.rows("SELECT * FROM t WHERE a > ?", {10}), Json::array());
  // Only the first statement runs.
  EXPECT_EQ(s.rows("SELECT 1 AS one; DELETE FROM t"), Json::parse(R"([{"one":1}])"));
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":3}])"));
  // A statement that changes data runs and returns no rows.
  EXPECT_EQ(s.rows("DELETE FROM t WHERE a = 1"), Json::array());
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
}

TEST(DbStatements, ChangeCounts) {
  OpenStore s;
  ASSERT_TRUE(s.run("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')").ok);
  // A statement that returns rows reports 0 changes although its row is stored, so callers must
  // not read 0 as "nothing happened" here.
  auto ret = s.run("INSERT INTO t VALUES (4, 'd') RETURNING a");
  ASSERT_TRUE(ret.ok) << ret.error();
  EXPECT_EQ(ret.value, Json::parse(R"({"changes":0})"));
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":4}])"));

  EXPECT_EQ(s.run("UPDATE t SET b = 'x' WHERE a < ?", {4}).value, Json::parse(R"({"changes":3})"));
  // The 3 is left over from the UPDATE above: SQLite's change counter is not reset by CREATE
  // TABLE. A SELECT, by contrast, reports 0.
  EXPECT_EQ(s.run("CREATE TABLE u(x)").value, Json::parse(R"({"changes":3})"));
  EXPECT_EQ(s.run("SELECT * FROM t").value, Json::parse(R"({"changes":0})"));
  EXPECT_EQ(s.run("DELETE FROM t").value, Json::parse(R"({"changes":4})"));
  // Trailing semicolons and comments are not a further statement.
  EXPECT_EQ(s.run("INSERT INTO u VALUES (?); -- done\n ; /* and */", {1}).value,
            Json::parse(R"({"changes":1})"));
}

TEST(DbStatements, SeveralStatementsInOneRun) {
  OpenStore s;
  // Without parameters the whole text runs as a batch, which reports 0 changes whatever it did.
  auto both = s.run("INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b')");
  ASSERT_TRUE(both.ok) << both.error();
  EXPECT_EQ(both.value, Json::parse(R"({"changes":0})"));
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));

  // With parameters a single statement is required, as it would be unclear which one the values
  // belong to. The refusal comes before the first insert runs.
  auto with_param = s.run("INSERT INTO t VALUES (3, ?); INSERT INTO t VALUES (4, 'd')", {"c"});
  EXPECT_EQ(with_param.error(), "Multiple statements provided");
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));

  // The batch stops at the first failure; what ran before it stays done.
  auto broken = s.run("INSERT INTO t VALUES (5, 'e'); INSERT INTO missing VALUES (1); INSERT INTO t VALUES (6, 'f')");
  ASSERT_FALSE(broken.ok);
  EXPECT_EQ(broken.error(), "no such table: missing");
  // Row 5 went in before the failure and row 6 was never reached: a batch is no transaction, so a
  // caller who wants all or nothing must send db_begin first.
  EXPECT_EQ(s.rows("SELECT a FROM t WHERE a > 4"), Json::parse(R"([{"a":5}])"));
}

TEST(DbStatements, PrepareAndStepErrors) {
  OpenStore s;
  for (const char* cmd : {"db_run", "db_all"}) {
    // Text without any statement is an error, not a silent success. The message itself is not
    // fixed here.
    for (const char* empty : {"", "   ", "-- only a comment", "/* c */ ;"}) {
      auto a = s.app.call(cmd, {{"sql", empty}});
      EXPECT_FALSE(a.ok) << cmd << " [" << empty << "]";
      EXPECT_FALSE(a.error().empty());
    }
    auto syntax = s.app.call(cmd, {{"sql", "SELECT 1 FROM t WHER a = 1"}});
    // WHER is taken as another name for t, so the parser stumbles on the "a" after it, 21 bytes
    // into the text counting from 0.
    EXPECT_EQ(syntax.error(), "near \"a\": syntax error in SELECT 1 FROM t WHER a = 1 at offset 21") << cmd;
    auto table = s.app.call(cmd, {{"sql", "SELECT * FROM nope"}});
    // SQLite gives no position for a missing table.
    EXPECT_EQ(table.error(), "no such table: nope") << cmd;
    auto lead = s.app.call(cmd, {{"sql", "; SELEC 1"}});
    // The offset counts from the start of the whole text, including the leading semicolon and
    // space.
    EXPECT_EQ(lead.error(), "near \"SELEC\": syntax error in ; SELEC 1 at offset 2") << cmd;
  }
  ASSERT_TRUE(s.run("CREATE TABLE uniq(x UNIQUE)").ok);
  ASSERT_TRUE(s.run("INSERT INTO uniq VALUES (1)").ok);
  // This fails while the statement runs, not while it is prepared, so the message carries neither
  // the SQL nor an offset.
  EXPECT_EQ(s.run("INSERT INTO uniq VALUES (1)").error(), "UNIQUE constraint failed: uniq.x");
  EXPECT_EQ(s.all("INSERT INTO uniq VALUES (1) RETURNING x").error(), "UNIQUE constraint failed: uniq.x");
}

TEST(DbStatements, Transactions) {
  OpenStore s;
  ASSERT_TRUE(s.app.call("db_begin").ok);
  ASSERT_TRUE(s.run("INSERT INTO t VALUES (1, 'a')").ok);
  ASSERT_TRUE(s.app.call("db_rollback").ok);
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));

  auto begin = s.app.call("db_begin");
  ASSERT_TRUE(begin.ok);
  EXPECT_TRUE(begin.value.is_null());
  ASSERT_TRUE(s.run("INSERT INTO t VALUES (1, 'a')").ok);
  // Transactions do not nest, and the refused second begin leaves the first one running, as the
  // commit below shows.
  EXPECT_EQ(s.app.call("db_begin").error(), "cannot start a transaction within a transaction");
  // A failed statement leaves the transaction open.
  EXPECT_FALSE(s.run("INSERT INTO missing VALUES (1)").ok);
  ASSERT_TRUE(s.app.call("db_commit").ok);
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":1}])"));

  // The commit above ended the transaction, so a further commit or rollback is an error, not a
  // no-op.
  EXPECT_EQ(s.app.call("db_commit").error(), "cannot commit - no transaction is active");
  EXPECT_EQ(s.app.call("db_rollback").error(), "cannot rollback - no transaction is active");

  // Closing the connection drops an open transaction.
  ASSERT_TRUE(s.app.call("db_begin").ok);
  ASSERT_TRUE(s.run("INSERT INTO t VALUES (2, 'b')").ok);
  ASSERT_TRUE(s.app.call("db_close").ok);
  ASSERT_TRUE(s.app.call("db_open", {{"path", "store.db"}, {"key", kKey}}).ok);
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":1}])"));
}

TEST(DbStatements, ConcurrentCallsWaitForTheLockAndBothAnswer) {
  OpenStore s;
  ASSERT_TRUE(s.run("INSERT INTO t VALUES (1, 'a')").ok);
  std::future<Answer> first, second;
  {
    // Takes the same lock the database commands need, so the calls started below pile up behind
    // the test.
    std::lock_guard hold(s.app.ctx().db->lock);
    first = send(s.app, "db_all", {{"sql", "SELECT a FROM t"}});
    second = send(s.app, "db_all", {{"sql", "SELECT b FROM t"}});
    // Neither body can answer while another holder has the database.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // No further waiting is needed, as the second call has already had the 100 milliseconds spent
    // on the first.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }
  // Must stay outside the block: asking for the answers while still holding the lock would wait
  // forever.
  const Answer a = first.get(), b = second.get();
  EXPECT_EQ(a.value, Json::parse(R"([{"a":1}])"));
  EXPECT_EQ(b.value, Json::parse(R"([{"b":"a"}])"));

  // Many at once, mixed with writes, all answer and none is lost.
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 40; ++i) {
    // The count a read sees depends on the order in which the calls get the lock, so the loop
    // below checks just that each one succeeds.
    calls.push_back(i % 2 ? send(s.app, "db_all", {{"sql", "SELECT count(*) AS n FROM t"}})
                          : send(s.app, "db_run", {{"sql", "INSERT INTO t VALUES (?, 'x')"}, {"params", {i}}}));
  }
  for (auto& f : calls) EXPECT_TRUE(f.get().ok);
  // The 20 even values of i each insert a row, and one was there before, which makes 21.
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":21}])"));
}

// A long period's parts each find the reading connection they had last time, whatever order the
// connections came back in: each connection keeps the pages its part read.
TEST(DbReaders, EachPartOfAReadGoesBackToItsOwnConnection) {
  DbStateInner state;
  // Five connections with places 0 to 4 and no database behind them. That is enough, as this test
  // looks at which one is handed out and runs no SQL.
  for (int i = 0; i < 5; ++i) state.readers.push_back(std::make_unique<ReaderConnection>("store.db", nullptr, i));
  // A null reader is shown as -100, which cannot be mistaken for a real place.
  auto place = [](const std::unique_ptr<ReaderConnection>& r) { return r ? r->place : -100; };
  for (int round = 0; round < 3; ++round) {
    // A read in one part first, then one in four, given back in another order each time.
    auto single = borrow_reader(state, kLastReader);
    EXPECT_EQ(place(single), 4);
    std::vector<std::unique_ptr<ReaderConnection>> parts;
    for (int p = 0; p < 4; ++p) parts.push_back(borrow_reader(state, p));
    for (int p = 0; p < 4; ++p) EXPECT_EQ(place(parts[p]), p);
    // All five are lent out now, so the answer is null; a caller has to be ready for that.
    EXPECT_EQ(borrow_reader(state, 0), nullptr);
    return_reader(state, std::move(single));
    // The order of return shifts with each round: 0, 1, 2, 3 first, then 1, 2, 3, 0. The next
    // round must find the same places regardless.
    for (int p = 0; p < 4; ++p) return_reader(state, std::move(parts[(p + round) % 4]));
  }
  // A place lent out already: another free connection; the last place lent: the highest free one.
  auto two = borrow_reader(state, 2);
  auto four = borrow_reader(state, 4);
  // The borrowed connection is a temporary and is destroyed at the end of this statement, not
  // given back. With 2 and 4 still lent, places 0 and 1 are what remains for the next line.
  EXPECT_EQ(place(borrow_reader(state, kLastReader)), 3);
  const int other = place(borrow_reader(state, 2));
  // Place 2 is taken, so any free connection will do, and the test does not tie itself to which of
  // the two it is.
  EXPECT_TRUE(other == 0 || other == 1) << other;
}
