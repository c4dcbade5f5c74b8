// Whole database files: existence, moving a file with its side files, deleting set-aside copies.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/harness.h"

using namespace vorna;
using vorna::test::Answer;
using vorna::test::read_file;
using vorna::test::TestApp;
namespace fs = std::filesystem;

namespace {

// Sixty-four hex digits, the length and alphabet that db_open asks of a key, so no test here fails
// on the key itself.
const std::string kKey(64, 'c');
constexpr const char* kRelative = "Database path must be relative to the app data directory";
constexpr const char* kOnlyReplaced = "Only files set aside by a restore can be deleted here";

// Makes the missing parent folders first, so a test can name a nested path and, by naming a file
// below it, turn any name into a folder. The temporary stream closes at the end of the statement,
// so the bytes are written out before the next command looks at the file.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives each test its own app and data directory, and hands names to the commands exactly as
// written, so the commands' own path rules are what gets tested. The wrappers return the whole
// Answer, leaving the test to look at either the value or the error.
struct FilesApp {
  TestApp app;
  fs::path dir;
  FilesApp() {
    EXPECT_TRUE(app.call("app_info").ok);  // makes the data directory
    dir = app.data_dir();
  }
  Answer exists(const std::string& name) { return app.call("db_file_exists", {{"name", name}}); }
  Answer rename(const std::string& from, const std::string& to) {
    return app.call("db_rename_file", {{"from", from}, {"to", to}});
  }
  Answer remove(const std::string& name) { return app.call("db_delete_replaced", {{"name", name}}); }
};

}  // namespace

TEST(DbFileExists, ReportsTheFileOnly) {
  FilesApp f;
  // A missing file is an ordinary false, not an error; errors are kept for names that break the
  // path rules.
  EXPECT_EQ(f.exists("a.db").value, false);
  write_file(f.dir / "a.db-wal", "w");
  EXPECT_EQ(f.exists("a.db").value, false);  // side files are not looked at
  write_file(f.dir / "a.db", "x");
  write_file(f.dir / "sub" / "b.db", "x");
  EXPECT_EQ(f.exists("a.db").value, true);
  // A backslash counts as a separator, so this finds the file written as sub/b.db.
  EXPECT_EQ(f.exists("sub\\b.db").value, true);
  EXPECT_EQ(f.exists("sub/./b.db").value, true);
  // Letter case is significant: a.db exists at this point, yet A.db does not.
  EXPECT_EQ(f.exists("A.db").value, false);

  // These climb out with "..", start at the root, or start with a drive letter. The check is on
  // the name, so a file that really exists outside must not be reported as true.
  for (const char* bad : {"../a.db", "sub/../../a.db", "/etc/hostname", "C:a.db"}) {
    EXPECT_EQ(f.exists(bad).error(), kRelative) << bad;
  }
  EXPECT_EQ(f.exists("  ").error(), "Database path is empty");
  // A NUL byte must not cut the name short onto "a.db".
  EXPECT_EQ(f.exists(std::string("a.db\0x", 6)).value, false);
  EXPECT_EQ(f.app.call("db_file_exists", Json::object()).error(),
            "invalid args `name` for command `db_file_exists`: command db_file_exists missing required key name");
}

TEST(DbRenameFile, MovesTheOpenDatabaseWithItsSideFiles) {
  FilesApp f;
  ASSERT_TRUE(f.app.call("db_open", {{"path", "a.db"}, {"key", kKey}}).ok);
  ASSERT_TRUE(f.app.call("db_run", {{"sql", "CREATE TABLE t(x)"}}).ok);
  ASSERT_TRUE(f.app.call("db_run", {{"sql", "INSERT INTO t VALUES ('kept')"}}).ok);
  // Closing folds the log back and removes these; the plain-file test below covers moving them.
  for (const char* suffix : {"-wal", "-shm"}) ASSERT_TRUE(fs::exists(f.dir / (std::string("a.db") + suffix)));
  // Leftovers under the new name are dangerous: SQLite could take a journal or log lying beside
  // b.db for its own and apply it to the moved database. The rename has to clear them away first.
  write_file(f.dir / "b.db-journal", "stale");
  write_file(f.dir / "b.db-wal", "stale");

  auto moved = f.rename("a.db", "b.db");
  ASSERT_TRUE(moved.ok) << moved.error();
  EXPECT_TRUE(moved.value.is_null());
  // The rename closes the open connection and does not reopen it, so a caller must send db_open
  // with the new name, as done below.
  EXPECT_FALSE(f.app.ctx().db->open.has_value());
  EXPECT_FALSE(fs::exists(f.dir / "a.db"));
  EXPECT_TRUE(fs::exists(f.dir / "b.db"));
  EXPECT_FALSE(fs::exists(f.dir / "b.db-journal"));
  // A log may exist under the new name, but not with the stale content, so the check is on both
  // together.
  EXPECT_FALSE(fs::exists(f.dir / "b.db-wal") && read_file(f.dir / "b.db-wal") == "stale");

  ASSERT_TRUE(f.app.call("db_open", {{"path", "b.db"}, {"key", kKey}}).ok);
  EXPECT_EQ(f.app.call("db_all", {{"sql", "SELECT x FROM t"}}).value, Json::parse(R"([{"x":"kept"}])"));
}

// Uses plain text files with no database open. Nothing folds the log back here, so the side files
// are still there to be moved and their content can be followed.
TEST(DbRenameFile, SideFilesTravelWithTheFile) {
  FilesApp f;
  write_file(f.dir / "a.db", "main");
  write_file(f.dir / "a.db-wal", "wal");
  write_file(f.dir / "a.db-shm", "shm");
  write_file(f.dir / "b.db-journal", "stale");
  // The target mixes both separators and lies in folders that do not exist yet; the rename must
  // read it as deep/er/b.db and make them.
  ASSERT_TRUE(f.rename("a.db", "deep\\er/b.db").ok);
  const fs::path to = f.dir / "deep" / "er";
  EXPECT_EQ(read_file(to / "b.db"), "main");
  EXPECT_EQ(read_file(to / "b.db-wal"), "wal");
  EXPECT_EQ(read_file(to / "b.db-shm"), "shm");
  EXPECT_FALSE(fs::exists(to / "b.db-journal"));
  for (const char* n : {"a.db", "a.db-wal", "a.db-shm"}) EXPECT_FALSE(fs::exists(f.dir / n)) << n;

  // The stale journal of the target name is removed too.
  write_file(f.dir / "c.db", "c");
  write_file(f.dir / "d.db-journal", "stale");
  ASSERT_TRUE(f.rename("c.db", "d.db").ok);
  EXPECT_FALSE(fs::exists(f.dir / "d.db-journal"));
  EXPECT_EQ(read_file(f.dir / "d.db"), "c");
}

TEST(DbRenameFile, RefusalsLeaveEverythingInPlace) {
  FilesApp f;
  ASSERT_TRUE(f.app.call("db_open", {{"path", "a.db"}, {"key", kKey}}).ok);
  ASSERT_TRUE(f.app.call("db_run", {{"sql", "CREATE TABLE t(x)"}}).ok);
  write_file(f.dir / "b.db", "other store");
  write_file(f.dir / "b.db-wal", "other wal");

  EXPECT_EQ(f.rename("a.db", "b.db").error(), "A database with the new name already exists");
  // Renaming a file to its own name is refused by the same rule, as the target then exists.
  EXPECT_EQ(f.rename("a.db", "a.db").error(), "A database with the new name already exists");
  EXPECT_EQ(f.rename("missing.db", "c.db").error(), "The database file was not found");
  EXPECT_EQ(f.rename("a.db", "../c.db").error(), kRelative);
  EXPECT_EQ(f.rename("../a.db", "").error(), kRelative);  // "from" is resolved first
  EXPECT_EQ(f.rename("a.db", " ").error(), "Database path is empty");
  // The length of 6 keeps the NUL and the "z" in the string. Cut at the NUL, the name would be
  // a.db, which exists, and the move would go ahead.
  EXPECT_EQ(f.rename(std::string("a.db\0z", 6), "c.db").error(), "The database file was not found");
  EXPECT_EQ(f.app.call("db_rename_file", {{"from", "a.db"}}).error(),
            "invalid args `to` for command `db_rename_file`: command db_rename_file missing required key to");

  // The database is still open and answers queries, so the refusals above came before the step
  // that closes it.
  EXPECT_TRUE(f.app.ctx().db->open.has_value());
  EXPECT_TRUE(f.app.call("db_all", {{"sql", "SELECT * FROM t"}}).ok);
  EXPECT_EQ(read_file(f.dir / "b.db"), "other store");
  EXPECT_EQ(read_file(f.dir / "b.db-wal"), "other wal");
  EXPECT_FALSE(fs::exists(f.dir / "c.db"));
  // This is where "../c.db" would have landed.
  EXPECT_FALSE(fs::exists(f.dir.parent_path() / "c.db"));
}

TEST(DbRenameFile, FailuresAfterTheCloseAreReported) {
  FilesApp f;
  write_file(f.dir / "a.db", "a");
  // A regular file where a folder is needed makes creating the target's parent fail.
  write_file(f.dir / "blocker", "file");
  auto folder = f.rename("a.db", "blocker/b.db");
  ASSERT_FALSE(folder.ok);
  // rfind with position 0 tests for a prefix. The rest of the message is the system's own reason,
  // whose wording is not fixed here.
  EXPECT_EQ(folder.error().rfind("Cannot create " + (f.dir / "blocker").string() + ": ", 0), 0u)
      << folder.error();

  // A dangling link at the target is not seen as a file, but the move still never replaces it.
  fs::create_symlink(f.dir / "nowhere", f.dir / "link.db");
  auto link = f.rename("a.db", "link.db");
  ASSERT_FALSE(link.ok);
  EXPECT_EQ(link.error().rfind("Could not rename the database file: ", 0), 0u) << link.error();
  // is_symlink looks at the link itself, whereas exists would follow it and answer false for a
  // dangling one.
  EXPECT_TRUE(fs::is_symlink(f.dir / "link.db"));
  EXPECT_EQ(read_file(f.dir / "a.db"), "a");

  // A trailing separator makes no folder under the new name, so the name stays usable.
  EXPECT_EQ(f.rename("a.db", "later.db/").error().rfind("Could not rename the database file: ", 0), 0u);
  EXPECT_FALSE(fs::exists(f.dir / "later.db"));
  EXPECT_TRUE(f.rename("a.db", "later.db").ok);
}

TEST(DbDeleteReplaced, RemovesTheCopyAndWhateverSideFilesAreLeft) {
  FilesApp f;
  write_file(f.dir / "x.db.replaced", "old");
  write_file(f.dir / "x.db.replaced-wal", "w");
  write_file(f.dir / "x.db.replaced-journal", "j");
  // The live file differs from the copy only by the missing suffix, so it shows that the removal
  // does not reach too far.
  write_file(f.dir / "x.db", "live");
  auto a = f.remove("x.db.replaced");
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_TRUE(a.value.is_null());
  // The -shm file was never written: a side file that is missing must not turn the removal into a
  // failure.
  for (const char* n : {"x.db.replaced", "x.db.replaced-wal", "x.db.replaced-shm", "x.db.replaced-journal"}) {
    EXPECT_FALSE(fs::exists(f.dir / n)) << n;
  }
  EXPECT_EQ(read_file(f.dir / "x.db"), "live");
  EXPECT_TRUE(f.remove("x.db.replaced").ok);  // nothing left: still fine

  write_file(f.dir / ".replaced", "odd");
  EXPECT_TRUE(f.remove(".replaced").ok);
  EXPECT_FALSE(fs::exists(f.dir / ".replaced"));
}

TEST(DbDeleteReplaced, ClosesTheCopyWhenItIsOpen) {
  FilesApp f;
  // Opened with a backslash and removed with a slash: the command must see both as one path, or
  // the connection would stay open on a deleted file.
  ASSERT_TRUE(f.app.call("db_open", {{"path", "s\\y.replaced"}, {"key", kKey}}).ok);
  ASSERT_TRUE(f.app.call("db_run", {{"sql", "CREATE TABLE t(x)"}}).ok);
  ASSERT_TRUE(f.remove("s/y.replaced").ok);
  EXPECT_FALSE(f.app.ctx().db->open.has_value());
  // No database, log or shared-memory file is left, while the folder itself stays, since is_empty
  // throws on a missing path.
  EXPECT_TRUE(fs::is_empty(f.dir / "s"));
}

TEST(DbDeleteReplaced, RefusedNamesAndStoppingFailures) {
  FilesApp f;
  write_file(f.dir / "x.db", "live");
  write_file(f.dir / "x.db.REPLACED", "live");
  // The name must end in exactly ".replaced": other letter case, a missing dot, or a space or
  // slash after it is refused. The check comes before the path check, as the empty name gets this
  // message too.
  for (const char* name : {"x.db", "x.db.REPLACED", "replaced", "", "x.replaced ", "x.replaced/"}) {
    EXPECT_EQ(f.remove(name).error(), kOnlyReplaced) << name;
  }
  EXPECT_EQ(f.remove("../x.db.replaced").error(), kRelative);
  EXPECT_EQ(f.remove("/tmp/x.replaced").error(), kRelative);

  // A name cut short at a NUL byte would be "x.db": it must stay.
  auto nul = f.remove(std::string("x.db\0.replaced", 14));
  EXPECT_FALSE(nul.ok);
  EXPECT_EQ(nul.error().rfind("Could not delete the old copy: ", 0), 0u) << nul.error();

  // A failure other than a missing file stops the removals there.
  write_file(f.dir / "z.replaced", "old");
  // Makes z.replaced-wal a folder with a file in it, which cannot be removed as a single file.
  write_file(f.dir / "z.replaced-wal" / "inside", "a folder in the way");
  write_file(f.dir / "z.replaced-shm", "s");
  auto stuck = f.remove("z.replaced");
  ASSERT_FALSE(stuck.ok);
  EXPECT_EQ(stuck.error().rfind("Could not delete the old copy: ", 0), 0u) << stuck.error();
  // The copy goes first, then the log, and the shared-memory file after that. The stop at the log
  // therefore leaves the copy gone and the -shm file in place.
  EXPECT_FALSE(fs::exists(f.dir / "z.replaced"));
  EXPECT_TRUE(fs::exists(f.dir / "z.replaced-wal" / "inside"));
  EXPECT_TRUE(fs::exists(f.dir / "z.replaced-shm"));

  EXPECT_EQ(read_file(f.dir / "x.db"), "live");
  EXPECT_EQ(read_file(f.dir / "x.db.REPLACED"), "live");
}
