// A store as a crash leaves it: its file and its write-ahead log together. The door opens every
// state the database itself makes whole from the two, and refuses, before anything writes, the
// states where the log lost commits it once held.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/store_file.h"
#include "secrets/secret_store.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::read_file;
using vorna::test::TempDir;
using vorna::test::TestApp;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr size_t kPage = 4096;
constexpr size_t kLogHeader = 32;
constexpr size_t kFrame = 24 + kPage;
constexpr const char* kDamaged = "The store file is damaged";

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

int exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

uint32_t be32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

std::string flip(std::string bytes, size_t at, size_t len = 1) {
  for (size_t i = at; i < at + len; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  return bytes;
}

// A store, its log and the log's index as they lie on disk at one moment.
struct Image {
  std::string file;
  std::string log;
  std::string index;  // empty: none beside it
};

// Lays an image down as `name` below `dir`, side files included, and nothing else beside it.
fs::path lay(const fs::path& dir, const std::string& name, const Image& image) {
  const fs::path file = dir / name;
  for (const char* side : {"-wal", "-shm", "-journal"}) fs::remove(with_suffix(file, side));
  spit(file, image.file);
  if (!image.log.empty()) spit(with_suffix(file, "-wal"), image.log);
  if (!image.index.empty()) spit(with_suffix(file, "-shm"), image.index);
  return file;
}

// What the database itself makes of an image, opened as it is after a crash with nothing of this
// program in the way: its own check, and the rows of t (-1 when they do not read).
struct Recovered {
  std::string check;
  int64_t rows = -1;
};

Recovered recovered(const Image& image) {
  TempDir dir;
  const fs::path file = lay(dir.path(), "copy.db", image);
  Recovered out;
  auto conn = open_encrypted(file, kKey);
  if (!conn) {
    out.check = conn.error();
    return out;
  }
  sqlite3* db = conn->get();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out.check += t ? t : "";
    }
  }
  if (out.check.empty()) out.check = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    out.rows = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return out;
}

// The page numbers of the log's frames, in order.
std::vector<uint32_t> frame_pages(const std::string& log) {
  std::vector<uint32_t> out;
  for (size_t at = kLogHeader; at + kFrame <= log.size(); at += kFrame) out.push_back(be32(log, at));
  return out;
}

// A store held open by a connection of the test's own that never takes its log into the file by
// itself, so that the file, the log and its index can be taken as a kill or a power cut leaves them.
struct Held {
  fs::path file;
  Connection conn;
  explicit Held(const fs::path& f) : file(f) {
    auto c = open_encrypted(f, kKey);
    EXPECT_TRUE(c) << c.error();
    conn = std::move(*c);
    EXPECT_EQ(exec(db(), "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; PRAGMA synchronous = NORMAL;"),
              SQLITE_OK);
  }
  sqlite3* db() const { return conn.get(); }
  void run(const std::string& sql) { ASSERT_EQ(exec(db(), sql), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db()); }
  // One sale a transaction, as the till writes them.
  void sales(int from, int count) {
    for (int i = from; i < from + count; ++i) run("INSERT INTO t VALUES (" + std::to_string(i) + ", randomblob(3000))");
  }
  Image now() const {
    return {read_file(file), read_file(with_suffix(file, "-wal")), read_file(with_suffix(file, "-shm"))};
  }
};

struct Door {
  TestApp app;
  Door() {
    auto keys = std::make_shared<vorna::test::MemoryKeys>();
    keys->values["store-key"] = kKey;
    app.ctx().secrets.store = keys;
  }
  // The start-up call's answer for the store, as the sign-in screen gets it.
  Json start(const std::string& name) {
    auto a = app.call("store_open", {{"store", {{"path", name}, {"secret", "store-key"}}}});
    EXPECT_TRUE(a.ok) << a.error();
    return a.ok ? a.value["store"] : Json();
  }
  // Opens an image through the door and says what it answered; the rows of t when it opened.
  std::string open(const std::string& name, int64_t* rows = nullptr) {
    auto a = app.call("db_open", {{"path", name}, {"key", kKey}});
    if (!a.ok) return a.error();
    auto n = app.call("db_all", {{"sql", "SELECT count(*) AS n FROM t"}});
    if (rows) *rows = n.ok ? n.value[0]["n"].get<int64_t>() : -1;
    EXPECT_TRUE(app.call("db_close").ok);
    return "opened";
  }
};

}  // namespace

// A power cut while a checkpoint grew the file leaves it cut inside a page, or whole pages short,
// while the log still holds every page it lacks and the commit that made them: the database opens
// it whole, and so must the door. Beside them, the same files with the log's help taken away.
TEST(StoreFile, StatesTheDatabaseMakesWholeFromTheLogOpen) {
  Door door;
  const fs::path dir = door.app.data_dir();
  fs::create_directories(dir);
  Held h(dir / "live.db");
  h.run("CREATE TABLE t(a, b)");
  h.sales(0, 30);
  h.run("PRAGMA wal_checkpoint(TRUNCATE)");
  const size_t base = fs::file_size(h.file);
  h.sales(30, 40);
  const Image before_checkpoint = h.now();
  ASSERT_EQ(before_checkpoint.file.size(), base) << "the store grew in its log only";
  // The checkpoint writes the log's pages into the file and leaves the log as it was.
  h.run("PRAGMA wal_checkpoint(PASSIVE)");
  const std::string grown = read_file(h.file);
  const size_t pages = grown.size() / kPage;
  ASSERT_GE(pages, base / kPage + 30);
  const std::string& log = before_checkpoint.log;
  const std::string& index = before_checkpoint.index;
  ASSERT_FALSE(index.empty());

  // The whole file with its last page spoilt; and the same file beside a later log whose only copy
  // of that page fails its checksum, so that the file's copy is the one the database reads.
  const std::string spoilt_end = flip(grown, (pages - 1) * kPage + 300, 200);
  h.run("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_EQ(read_file(h.file), grown);
  h.run("UPDATE t SET b = zeroblob(3000) WHERE a = 69");
  const std::string update = read_file(with_suffix(h.file, "-wal"));
  const auto frames = frame_pages(update);
  size_t copy = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] == pages) copy = i;
  }
  ASSERT_LT(copy, frames.size()) << "the update rewrote the last page";
  const std::string bad_copy = flip(update.substr(0, kLogHeader + (copy + 1) * kFrame), kLogHeader + copy * kFrame + 24 + 1000);

  struct Case {
    const char* what;
    Image image;
    StoreFile state;
  };
  const Case cases[] = {
      {"cut inside its last page", {grown.substr(0, (pages - 1) * kPage + 1500), log, index}, StoreFile::whole},
      {"cut inside its last page, no index", {grown.substr(0, (pages - 1) * kPage + 1500), log, ""}, StoreFile::whole},
      {"cut three pages back", {grown.substr(0, (pages - 4) * kPage + 1500), log, index}, StoreFile::whole},
      {"whole pages short", {grown.substr(0, (pages - 4) * kPage), log, ""}, StoreFile::whole},
      {"its last page spoilt, the log holding it", {spoilt_end, log, index}, StoreFile::whole},
      {"a byte past its last page", {grown + "x", "", ""}, StoreFile::whole},
      {"cut inside its last page, no log", {grown.substr(0, (pages - 1) * kPage + 1500), "", ""}, StoreFile::cut},
      {"cut three pages back, no log", {grown.substr(0, (pages - 4) * kPage + 1500), "", ""}, StoreFile::cut},
      {"its last page spoilt, the log's copy failing", {spoilt_end, bad_copy, ""}, StoreFile::spoilt_end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Recovered db = recovered(c.image);
    const bool whole = db.check == "ok" && db.rows == 70;
    EXPECT_EQ(whole, c.state == StoreFile::whole) << "the database says " << db.check << ", " << db.rows << " rows";
    const fs::path file = lay(dir, "image.db", c.image);
    EXPECT_EQ(inspect_store_file(file, kKey), c.state);
    int64_t rows = -1;
    if (c.state == StoreFile::whole) {
      EXPECT_EQ(door.open("image.db", &rows), "opened");
      EXPECT_EQ(rows, 70);
    } else {
      EXPECT_EQ(door.open("image.db"), kDamaged);
      EXPECT_EQ(read_file(file), c.image.file) << "nothing is written into a damaged store";
      EXPECT_EQ(read_file(with_suffix(file, "-wal")), c.image.log);
    }
  }
}

// The database drops every commit behind a frame of the log that fails, and opens what came
// before without a word. The door tells it as a damaged store, and no backup is made of the
// shortened store, where what a crash leaves (a frame half written, commits after the last one
// the writer made known) still opens.
TEST(StoreFile, CommitsLostFromTheLogAreDamageNotATornTail) {
  Door door;
  const fs::path dir = door.app.data_dir();
  fs::create_directories(dir);
  Held h(dir / "live.db");
  h.run("CREATE TABLE t(a, b)");
  h.sales(0, 30);
  h.run("PRAGMA wal_checkpoint(TRUNCATE)");
  h.sales(30, 39);
  const Image one_short = h.now();
  h.sales(69, 1);
  const Image full = h.now();
  ASSERT_EQ(full.file, one_short.file);
  const size_t frames = (full.log.size() - kLogHeader) / kFrame;
  ASSERT_GE(frames, 40u);
  const size_t half = kLogHeader + frames / 2 * kFrame;
  // The last sale's frames as a write that was given up leaves them behind a later writer's: no
  // commit among them, and the first failing where the later write ended.
  ASSERT_EQ(full.log.compare(0, one_short.log.size(), one_short.log), 0);
  std::string given_up = full.log.substr(one_short.log.size());
  for (size_t at = 0; at + kFrame <= given_up.size(); at += kFrame) given_up.replace(at + 4, 4, 4, '\0');
  given_up = flip(given_up, 24 + 100);

  struct Case {
    const char* what;
    Image image;
    StoreFile state;
  };
  const Case cases[] = {
      {"a frame in the middle spoilt", {full.file, flip(full.log, half + 24 + 2000), ""}, StoreFile::log_spoilt},
      {"a frame in the middle spoilt, with its index", {full.file, flip(full.log, half + 24 + 2000), full.index},
       StoreFile::log_spoilt},
      {"a frame's salt spoilt in the middle", {full.file, flip(full.log, half + 9), ""}, StoreFile::log_spoilt},
      {"cut in half at a frame's end", {full.file, full.log.substr(0, half), full.index}, StoreFile::log_spoilt},
      {"cut in half inside a frame", {full.file, full.log.substr(0, half + 2000), full.index}, StoreFile::log_spoilt},
      {"its last commit cut short", {full.file, full.log.substr(0, full.log.size() - 100), full.index},
       StoreFile::log_spoilt},
      {"its header spoilt", {full.file, flip(full.log, 12), ""}, StoreFile::log_spoilt},
      {"its header's salt spoilt", {full.file, flip(full.log, 17), full.index}, StoreFile::log_spoilt},
      // What a kill or a power cut leaves: the index, if any, names only commits the log holds.
      {"as the program left it", full, StoreFile::whole},
      {"its last frame torn, no index", {full.file, full.log.substr(0, full.log.size() - 100), ""}, StoreFile::whole},
      {"a commit half written after the last one made known",
       {full.file, full.log.substr(0, full.log.size() - kFrame), one_short.index}, StoreFile::whole},
      {"frames of a write given up after its last commit", {full.file, one_short.log + given_up, ""}, StoreFile::whole},
      {"zeros after its last commit", {full.file, full.log + std::string(3 * kFrame, '\0'), full.index},
       StoreFile::whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Recovered db = recovered(c.image);
    const fs::path file = lay(dir, "image.db", c.image);
    EXPECT_EQ(inspect_store_file(file, kKey), c.state);
    EXPECT_EQ(inspect_store_file(file, ""), c.state) << "the log is told apart without the key";
    if (c.state == StoreFile::whole) {
      int64_t rows = -1;
      EXPECT_EQ(door.open("image.db", &rows), "opened");
      EXPECT_EQ(rows, db.rows) << "the door opens what the database makes of it";
      EXPECT_GE(rows, 69);
      continue;
    }
    // The database would open it short, and say nothing.
    EXPECT_EQ(db.check, "ok");
    EXPECT_LT(db.rows, 70);
    EXPECT_EQ(door.open("image.db"), kDamaged);
    const Json started = door.start("image.db");
    EXPECT_EQ(started.value("error", ""), kDamaged);
    EXPECT_EQ(started.value("damaged", false), true) << "told as a damaged store, with a restore the way on";
    TempDir out;
    auto backup = door.app.call("backup_create", {{"dir", (out.path() / "b").string()},
                                                  {"passphrase", "correct horse"},
                                                  {"name", "image.db"},
                                                  {"key", kKey}});
    EXPECT_EQ(backup.error(), "Backup failed: the store file is damaged");
    EXPECT_TRUE(fs::is_empty(out.path()) || fs::is_empty(out.path() / "b"));
    EXPECT_EQ(read_file(file), c.image.file) << "nothing is written into a damaged store";
    EXPECT_EQ(read_file(with_suffix(file, "-wal")), c.image.log) << "the log keeps what it holds";
  }

  // After the machine itself went down, the index on disk may name commits the log never got onto
  // the disk, which is not flushed at each commit: a power cut, not a spoilt log. The store opens
  // with what the log holds.
  {
    SCOPED_TRACE("its last commit cut short, the index written before the machine last started");
    const Image cut{full.file, full.log.substr(0, full.log.size() - 100), full.index};
    const Recovered db = recovered(cut);
    const fs::path file = lay(dir, "image.db", cut);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, with_suffix(file, "-shm").c_str(), times, 0), 0);
    EXPECT_EQ(inspect_store_file(file, kKey), StoreFile::whole);
    int64_t rows = -1;
    EXPECT_EQ(door.open("image.db", &rows), "opened");
    EXPECT_EQ(rows, db.rows);
  }
}

// The page holding byte 1,073,741,824 carries the file locks and is never written. A checkpoint cut
// off just past it leaves a file that ends with that page, its contents never written, while the
// log holds every page after it: the database opens the store whole, and so does the door. The
// store must pass a gigabyte to show it.
TEST(StoreFile, AFileEndingWithThePageThatCarriesTheLocksIsWhole) {
  Door door;
  const fs::path dir = door.app.data_dir();
  fs::create_directories(dir);
  constexpr uint64_t kLockPage = 1073741824 / kPage + 1;
  std::string log;
  std::string index;
  {
    Held h(dir / "big.db");
    h.run("CREATE TABLE t(a, b)");
    // Just short of the lock page, in the file.
    h.run("INSERT INTO t VALUES (0, zeroblob(600000000))");
    h.run("INSERT INTO t VALUES (1, zeroblob(451600000))");
    h.run("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_LT(fs::file_size(h.file) / kPage, kLockPage - 2);
    h.sales(2, 40);
    log = read_file(with_suffix(h.file, "-wal"));
    index = read_file(with_suffix(h.file, "-shm"));
    h.run("PRAGMA wal_checkpoint(PASSIVE)");
    ASSERT_GT(fs::file_size(h.file) / kPage, kLockPage + 4);
  }
  const fs::path file = dir / "big.db";
  for (const char* side : {"-wal", "-shm"}) fs::remove(with_suffix(file, side));
  fs::resize_file(file, kLockPage * kPage);
  spit(with_suffix(file, "-wal"), log);
  spit(with_suffix(file, "-shm"), index);
  EXPECT_EQ(inspect_store_file(file, kKey), StoreFile::whole);
  EXPECT_EQ(inspect_store_file(file, ""), StoreFile::whole);
  int64_t rows = -1;
  EXPECT_EQ(door.open("big.db", &rows), "opened");
  EXPECT_EQ(rows, 42);
  {
    auto conn = open_encrypted(file, kKey);
    ASSERT_TRUE(conn) << conn.error();
    auto pages = check_store_pages(conn->get());
    ASSERT_TRUE(pages) << pages.error();
    EXPECT_TRUE(pages->whole) << pages->found;
  }
  fs::remove(file);
}
