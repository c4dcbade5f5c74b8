// The backup commands end to end: create, restore, list, inspect and delete.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <atomic>
#include <thread>

#include "backup/backup.h"
#include "crypto/crypto.h"
#include "db/db.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::Answer;
using vorna::test::read_file;
using vorna::test::TempDir;
using vorna::test::TestApp;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
const std::string kCorrupt = kBackupCorrupt;

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A store database below the data directory holding `rows` rows; left open in the app.
void make_store(TestApp& app, const std::string& name, const std::string& key, int rows,
                bool keep_open = true) {
  ASSERT_TRUE(app.call("db_open", {{"path", name}, {"key", key}}).ok);
  ASSERT_TRUE(app.call("db_run", {{"sql", "CREATE TABLE IF NOT EXISTS t(n INTEGER, b BLOB)"}}).ok);
  for (int i = 0; i < rows; ++i) {
    ASSERT_TRUE(app.call("db_run", {{"sql", "INSERT INTO t VALUES (?, randomblob(100))"},
                                    {"params", Json::array({i})}})
                    .ok);
  }
  if (!keep_open) {
    ASSERT_TRUE(app.call("db_close").ok);
  }
}

int64_t count_rows(TestApp& app) {
  auto a = app.call("db_all", {{"sql", "SELECT count(*) AS c FROM t"}});
  EXPECT_TRUE(a.ok) << a.error();
  return a.ok ? a.value[0]["c"].get<int64_t>() : -1;
}

std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Parts {
  Header header;
  std::string snapshot;
};

Parts split(const std::string& file) {
  const uint32_t len = (uint32_t(uint8_t(file[8])) << 24) | (uint32_t(uint8_t(file[9])) << 16) |
                       (uint32_t(uint8_t(file[10])) << 8) | uint32_t(uint8_t(file[11]));
  return Parts{*decode_header(file.substr(12, len)), file.substr(12 + len)};
}

std::string join(const Header& h, const std::string& snapshot) {
  const std::string m = encode_header(h);
  std::string out = "VORNABK1";
  for (int s : {24, 16, 8, 0}) out.push_back(char(uint32_t(m.size()) >> s));
  return out + m + snapshot;
}

std::array<uint8_t, 32> sha(const std::string& s) {
  Sha256 h;
  h.update(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  return h.finish();
}

// A backup made by hand with cheap key-derivation costs, wrapping any plaintext, so the restore's
// checks can be driven without a 64 MiB derivation per case.
std::string forge(const std::string& snapshot, const Bytes& plaintext, const std::string& passphrase,
                  const std::string& created_at = "2024-05-01T10:20:30Z",
                  std::optional<std::string> store = std::nullopt) {
  Header h;
  h.version = 1;
  h.createdAt = created_at;
  h.appVersion = "0.1.0";
  h.storeName = std::move(store);
  h.kdfM = 64;
  h.kdfT = 1;
  h.kdfP = 1;
  const auto salt = random_array<16>();
  const auto nonce = random_array<12>();
  const auto digest = sha(snapshot);
  auto kek = derive_key(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(),
                        salt.data(), salt.size(), h.kdfM, h.kdfT, h.kdfP);
  const Bytes aad = backup_aad(digest);
  auto wrapped = aes_gcm_encrypt(*kek, nonce, plaintext.data(), plaintext.size(), aad.data(), aad.size());
  h.salt = base64_encode(salt.data(), salt.size());
  h.nonce = base64_encode(nonce.data(), nonce.size());
  h.wrappedKey = base64_encode(*wrapped);
  h.dbSha256 = hex_lower(digest.data(), digest.size());
  h.dbBytes = snapshot.size();
  return join(h, snapshot);
}

Bytes key_bytes(const std::string& hex) { return *hex_decode(hex); }

// The bytes of a small database keyed with kKey, made through the app and then closed.
std::string store_snapshot(TestApp& app, int rows) {
  make_store(app, "snap-src.db", kKey, rows, false);
  std::string bytes = read_file(app.data_dir() / "snap-src.db");
  fs::remove(app.data_dir() / "snap-src.db");
  return bytes;
}

Json create_args(const fs::path& dir, const std::string& name, const std::string& key,
                 const std::string& pass = "correct horse") {
  return {{"dir", dir.string()}, {"passphrase", pass}, {"name", name}, {"key", key}};
}

std::string run_reader(const fs::path& backup, const std::string& pass, const fs::path& out) {
  const std::string cmd = "/usr/bin/python3 '" VORNA_SOURCE_DIR "/tests/backup_reader.py' '" +
                          backup.string() + "' '" + pass + "' '" + out.string() + "' 2>&1";
  std::string text;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int rc = ::pclose(p);
  return rc == 0 ? text : "exit " + std::to_string(rc) + ": " + text;
}

}  // namespace

// ---- create, then read with the independent reader, then restore ---------------------------

TEST(BackupRoundTrip, CreateReadRestoreAndReopen) {
  TestApp app;
  TempDir out;
  make_store(app, "shop/store.db", kKey, 50);
  const fs::path dir = out.path() / "new" / "backups";

  Json args = create_args(dir, "shop/store.db", kKey);
  args["storeName"] = "Iya \"Basira\"\nStores";
  auto made = app.call("backup_create", args);
  ASSERT_TRUE(made.ok) << made.error();
  EXPECT_EQ(keys_of(made.value), (std::vector<std::string>{"path", "bytes"}));
  const fs::path file = made.value["path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), dir);
  EXPECT_TRUE(std::regex_match(file.filename().string(),
                               std::regex(R"(vorna-backup-\d{8}-\d{6}\.vbk)")));
  EXPECT_EQ(made.value["bytes"].get<uint64_t>(), fs::file_size(file));
  // Only the backup itself remains: no temporary snapshot or side files.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{file.filename().string()});
  // The store stays open and usable in the app.
  EXPECT_EQ(count_rows(app), 50);

  const std::string bytes = read_file(file);
  const Parts parts = split(bytes);
  const Header& h = parts.header;
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.appVersion, "0.1.0");
  EXPECT_EQ(h.storeName, std::optional<std::string>("Iya \"Basira\"\nStores"));
  EXPECT_EQ(std::tie(h.kdfM, h.kdfT, h.kdfP), std::make_tuple(65536u, 3u, 1u));
  EXPECT_EQ(h.salt.size(), 24u);
  EXPECT_TRUE(h.salt.ends_with("=="));
  EXPECT_EQ(h.nonce.size(), 16u);
  EXPECT_EQ(h.wrappedKey.size(), 64u);
  EXPECT_EQ(h.dbBytes, parts.snapshot.size());
  EXPECT_EQ(bytes.size(), 12 + encode_header(h).size() + h.dbBytes);
  // The file name's stamp and createdAt come from the same second.
  const std::string& c = h.createdAt;
  EXPECT_EQ(file.filename().string().substr(13, 15),
            c.substr(0, 4) + c.substr(5, 2) + c.substr(8, 2) + "-" + c.substr(11, 2) +
                c.substr(14, 2) + c.substr(17, 2));

  // Written from the format alone, the reader unwraps the same key and digest.
  const fs::path raw = out.path() / "snapshot.db";
  const std::string reader = run_reader(file, "correct horse", raw);
  EXPECT_EQ(reader, "key " + kKey + "\nsha256 " + h.dbSha256 + "\n");
  {
    // The snapshot is still encrypted on disk and opens with the store's key.
    EXPECT_EQ(read_file(raw).find("SQLite format 3"), std::string::npos);
    auto conn = open_encrypted(raw, kKey);
    ASSERT_TRUE(conn) << conn.error();
  }

  auto inspected = app.call("backup_inspect", {{"path", file.string()}});
  ASSERT_TRUE(inspected.ok) << inspected.error();
  EXPECT_EQ(dump_json(inspected.value),
            "{\"createdAt\":\"" + c + "\",\"appVersion\":\"0.1.0\",\"storeName\":\"Iya \\\"Basira\\\"\\nStores\"}");

  // Restore into a new name in a missing sub-folder, then open it with the answered key.
  auto restored = app.call("backup_restore",
                           {{"path", file.string()}, {"passphrase", "correct horse"}, {"name", "copy/restored.db"}});
  ASSERT_TRUE(restored.ok) << restored.error();
  EXPECT_EQ(dump_json(restored.value), "{\"key\":\"" + kKey + "\"}");
  EXPECT_EQ(read_file(app.data_dir() / "copy" / "restored.db"), parts.snapshot);
  EXPECT_TRUE(app.ctx().db->open) << "a restore into another name leaves the open store alone";
  ASSERT_TRUE(app.call("db_open", {{"path", "copy/restored.db"}, {"key", restored.value["key"]}}).ok);
  EXPECT_EQ(count_rows(app), 50);
}

TEST(BackupRoundTrip, RestoreOverTheOpenDatabaseClosesItAndDropsSideFiles) {
  TestApp app;
  TempDir out;
  // Upper-case key text: the backup still carries the same 32 bytes.
  std::string upper = kKey;
  for (char& ch : upper) ch = char(std::toupper(ch));
  make_store(app, "store.db", upper, 10);
  auto made = app.call("backup_create", create_args(out.path(), "store.db", upper, " "));
  ASSERT_TRUE(made.ok) << made.error();
  const std::string file = made.value["path"];

  // The store changes after the backup and carries journal files of its own.
  ASSERT_TRUE(app.call("db_run", {{"sql", "INSERT INTO t VALUES (99, NULL)"}}).ok);
  EXPECT_EQ(count_rows(app), 11);
  const fs::path target = app.data_dir() / "store.db";
  for (const char* s : {"-wal", "-shm", "-journal"}) spit(target.string() + s, "stale");
  // Left from an earlier failed restore into the same name.
  for (const char* s : {"", "-wal", "-shm"}) spit(target.string() + ".restore-tmp" + s, "old");

  auto wrong = app.call("backup_restore", {{"path", file}, {"passphrase", ""}, {"name", "store.db"}});
  EXPECT_EQ(wrong.error(), "Wrong passphrase");
  EXPECT_TRUE(app.ctx().db->open);

  auto r = app.call("backup_restore", {{"path", file}, {"passphrase", " "}, {"name", "store.db"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["key"], kKey);
  EXPECT_FALSE(app.ctx().db->open);
  EXPECT_EQ(names_in(app.data_dir()), std::vector<std::string>{"store.db"});
  ASSERT_TRUE(app.call("db_open", {{"path", "store.db"}, {"key", r.value["key"]}}).ok);
  EXPECT_EQ(count_rows(app), 10);
}

// ---- create: refusals leave nothing behind ---------------------------------------------------

TEST(BackupCreate, ArgumentErrorsTouchNothing) {
  TestApp app;
  TempDir out;
  const Json base = create_args(out.path() / "b", "store.db", kKey);
  auto without = [&](const char* key) {
    Json a = base;
    a.erase(key);
    return a;
  };
  auto with = [&](const char* key, Json v) {
    Json a = base;
    a[key] = std::move(v);
    return a;
  };
  const std::pair<Json, std::string> cases[] = {
      {without("dir"), "invalid args `dir` for command `backup_create`: command backup_create missing required key dir"},
      {with("dir", nullptr), "invalid args `dir` for command `backup_create`: invalid type: null, expected a string"},
      {with("dir", 5), "invalid args `dir` for command `backup_create`: invalid type: integer `5`, expected a string"},
      // A missing key is reported before the ill-typed storeName after it is looked at.
      {[&] {
         Json a = with("storeName", 5);
         a.erase("key");
         return a;
       }(),
       "invalid args `key` for command `backup_create`: command backup_create missing required key key"},
      {with("storeName", Json::object()),
       "invalid args `storeName` for command `backup_create`: invalid type: map, expected a string"},
  };
  for (const auto& [args, want] : cases) {
    auto a = app.call("backup_create", args);
    EXPECT_EQ(a.error(), want);
  }
  EXPECT_FALSE(fs::exists(app.data_dir()));
  EXPECT_FALSE(fs::exists(out.path() / "b"));
}

TEST(BackupCreate, BodyRefusalsInOrder) {
  TestApp app;
  TempDir out;
  make_store(app, "store.db", kKey, 3);
  const fs::path dir = out.path() / "b";
  const std::string full = (app.data_dir() / "nope.db").string();
  struct Case {
    std::string pass, name, key, want;
    bool folder_made;
  };
  const Case cases[] = {
      {"", "store.db", kKey, "Passphrase is empty", false},
      {"p", "store.db", kKey.substr(1), "Key must be 64 hex characters", false},
      {"p", "store.db", kKey + "0", "Key must be 64 hex characters", false},
      {"p", "  ", kKey, "Database path is empty", false},
      {"p", "/etc/passwd", kKey, "Database path must be relative to the app data directory", false},
      {"p", "../store.db", kKey, "Database path must be relative to the app data directory", false},
      {"p", "nope.db", kKey, "Database file not found: " + full, true},
      // Trimmed by the key check, refused by the opening.
      {"p", "store.db", " " + kKey, "Database key must be 64 hex characters", true},
      {"p", "store.db", kOtherKey,
       "Could not open the database: wrong key or the file is not a Vorna database", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    auto a = app.call("backup_create", create_args(dir, c.name, c.key, c.pass));
    EXPECT_EQ(a.error(), c.want);
    EXPECT_EQ(fs::exists(dir), c.folder_made) << c.want;
    EXPECT_TRUE(names_in(dir).empty()) << c.want;
  }

  spit(out.path() / "file", "x");
  auto blocked = app.call("backup_create", create_args(out.path() / "file" / "sub", "store.db", kKey));
  EXPECT_TRUE(starts_with(blocked.error(), "Cannot create " + (out.path() / "file" / "sub").string() + ": "))
      << blocked.error();
}

// A backup of a damaged store would stand in for a good one the day the shop needs it: however the
// store is damaged, no backup is made, nothing is left in the folder, and the store is not written.
TEST(BackupCreate, IsNeverMadeOfADamagedStore) {
  TestApp app;
  TempDir out;
  make_store(app, "store.db", kKey, 0);
  ASSERT_TRUE(app.call("db_run", {{"sql", "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 60) "
                                          "INSERT INTO t SELECT i, randomblob(3000) FROM c"}}).ok);
  ASSERT_TRUE(app.call("db_close").ok);
  const fs::path file = app.data_dir() / "store.db";
  const std::string original = read_file(file);
  ASSERT_GT(original.size(), 40u * 4096);
  const fs::path dir = out.path() / "b";
  ASSERT_TRUE(app.call("backup_create", create_args(dir, "store.db", kKey)).ok) << "the whole store backs up";
  fs::remove_all(dir);

  auto spoilt = [&](size_t page) {
    std::string bytes = original;
    for (size_t i = page * 4096 + 100; i < page * 4096 + 400; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x33);
    return bytes;
  };
  const size_t pages = original.size() / 4096;
  const std::pair<const char*, std::string> cases[] = {
      {"cut by 100 bytes", original.substr(0, original.size() - 100)},
      {"cut by 1,000 bytes", original.substr(0, original.size() - 1000)},
      {"the last page spoilt", spoilt(pages - 1)},
      {"a page in the middle spoilt", spoilt(pages / 2)},
      {"emptied", std::string()},
  };
  for (const auto& [what, bytes] : cases) {
    spit(file, bytes);
    const auto written = fs::last_write_time(file);
    auto a = app.call("backup_create", create_args(dir, "store.db", kKey));
    EXPECT_EQ(a.error(), "Backup failed: the store file is damaged") << what;
    EXPECT_TRUE(names_in(dir).empty()) << what;
    EXPECT_EQ(read_file(file), bytes) << what;
    EXPECT_EQ(fs::last_write_time(file), written) << what;
    EXPECT_FALSE(fs::exists(file.string() + "-wal")) << what;
  }
}

TEST(BackupCreate, NamesNeverCollide) {
  TestApp app;
  TempDir out;
  make_store(app, "store.db", kKey, 1);
  // Every name a backup could take in the next seconds is taken already.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto stamp_at = [](std::chrono::sys_seconds t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return std::string(buf);
  };
  const fs::path full = out.path() / "full";
  const fs::path plain = out.path() / "plain";
  fs::create_directories(full);
  fs::create_directories(plain);
  for (int s = 0; s < 20; ++s) {
    const std::string stamp = stamp_at(now + std::chrono::seconds(s));
    spit(plain / ("vorna-backup-" + stamp + ".vbk"), "taken");
    spit(full / ("vorna-backup-" + stamp + ".vbk"), "taken");
    for (int n = 1; n <= 100; ++n) {
      spit(full / ("vorna-backup-" + stamp + "-" + std::to_string(n) + ".vbk"), "taken");
    }
  }
  auto second = app.call("backup_create", create_args(plain, "store.db", kKey));
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_TRUE(std::regex_match(fs::path(second.value["path"].get<std::string>()).filename().string(),
                               std::regex(R"(vorna-backup-\d{8}-\d{6}-1\.vbk)")));

  const size_t before = names_in(full).size();
  auto refused = app.call("backup_create", create_args(full, "store.db", kKey));
  EXPECT_EQ(refused.error(), "Cannot write the backup file: File exists");
  EXPECT_EQ(names_in(full).size(), before);
}

// A small file system of its own at `at` (a USB stick that is nearly full), unmounted again at the
// end. Mounting needs the right to; where the test runs without it, mounted() is false.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, int kib, unsigned long flags = 0) : at_(at) {
    fs::create_directories(at);
    const std::string size = "size=" + std::to_string(kib) + "k";
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags, size.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

TEST(BackupCreate, IntoAFullFolderSaysTheDiskIsFull) {
  TempDir out;
  const fs::path usb = out.path() / "usb";
  SmallFileSystem small(usb, 256);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << small.why();
  TestApp app;
  make_store(app, "store.db", kKey, 0);
  // About 800 KB of store for 256 KB of room: the copy runs out of space part way through.
  ASSERT_TRUE(app.call("db_run", {{"sql", "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM s "
                                          "WHERE n < 200) INSERT INTO t SELECT n, randomblob(4000) FROM s"}})
                  .ok);

  auto made = app.call("backup_create", create_args(usb, "store.db", kKey));
  ASSERT_FALSE(made.ok);
  EXPECT_EQ(made.error(), "Backup failed: database or disk is full");
  // The part-copied snapshot is gone again, and the store is as it was.
  EXPECT_EQ(names_in(usb), std::vector<std::string>{});
  EXPECT_EQ(count_rows(app), 200);
  // With room again, the same folder takes the backup.
  SmallFileSystem roomy(usb, 4096);
  ASSERT_TRUE(roomy.mounted()) << roomy.why();
  auto again = app.call("backup_create", create_args(usb, "store.db", kKey));
  EXPECT_TRUE(again.ok) << again.error();
}

// What the wizard and the Backup page ask when a folder is chosen: answered by making a file there.
TEST(BackupFolderCheck, TellsWhyAFolderCannotTakeBackups) {
  TestApp app;
  TempDir out;
  const fs::path good = out.path() / "good";
  fs::create_directories(good);
  spit(out.path() / "a-file", "x");
  auto check = [&](const std::string& dir) { return app.call("backup_folder_check", {{"dir", dir}}); };

  struct Case {
    std::string label;
    fs::path dir;
    Json want;
  };
  const Case cases[] = {
      {"writable", good, {{"ok", true}}},
      {"same with a closing separator", good.string() + "/", {{"ok", true}}},
      {"a file", out.path() / "a-file", {{"ok", false}, {"problem", "not_a_folder"}, {"detail", "Not a directory"}}},
      {"below a file", out.path() / "a-file" / "sub",
       {{"ok", false}, {"problem", "not_a_folder"}, {"detail", "Not a directory"}}},
      {"missing", out.path() / "gone" / "deeper",
       {{"ok", false}, {"problem", "missing"}, {"detail", "No such file or directory"}}},
  };
  for (const auto& c : cases) {
    auto a = check(c.dir.string());
    ASSERT_TRUE(a.ok) << c.label << ": " << a.error();
    EXPECT_EQ(a.value, c.want) << c.label;
  }
  // The trial file is gone again, and nothing was made where the folder was missing.
  EXPECT_EQ(names_in(good), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(out.path() / "gone"));

  // Only full paths, as for every backup folder; a NUL would cut the name short.
  for (const std::string dir : {"", "rel", "./good", "c:backups"}) {
    EXPECT_EQ(check(dir).error(), "Backup folder must be an absolute path") << dir;
  }
  EXPECT_TRUE(starts_with(check(good.string() + std::string("\0x", 2)).error(), "Cannot read "));

  // A folder whose permissions refuse: only telling where the test is not run by root.
  if (::geteuid() != 0) {
    const fs::path shut = out.path() / "shut";
    fs::create_directories(shut);
    fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(check(shut.string()).value.value("problem", ""), "denied");
    fs::permissions(shut, fs::perms::owner_all);
  }

  // A read-only drive, and a full one: their own small file systems.
  const fs::path ro = out.path() / "ro";
  SmallFileSystem locked(ro, 64, MS_RDONLY);
  if (!locked.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << locked.why();
  EXPECT_EQ(check(ro.string()).value,
            (Json{{"ok", false}, {"problem", "read_only"}, {"detail", "Read-only file system"}}));
  const fs::path usb = out.path() / "usb";
  SmallFileSystem small(usb, 64);
  ASSERT_TRUE(small.mounted()) << small.why();
  {
    std::ofstream fill(usb / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), block.size())) {
    }
  }
  EXPECT_EQ(check(usb.string()).value.value("problem", ""), "full");
  EXPECT_EQ(names_in(usb), std::vector<std::string>{"filler"});
}

// A first backup into a folder that cannot be written says so, not the snapshot's
// "unable to open database file".
TEST(BackupCreate, IntoAReadOnlyFolderSaysSo) {
  TempDir out;
  const fs::path ro = out.path() / "ro";
  SmallFileSystem locked(ro, 64, MS_RDONLY);
  if (!locked.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << locked.why();
  TestApp app;
  make_store(app, "store.db", kKey, 2);
  auto made = app.call("backup_create", create_args(ro, "store.db", kKey));
  EXPECT_EQ(made.error(), "Cannot write the backup file: Read-only file system");
}

TEST(BackupCreate, GivesUpOnAStoreThatStaysLocked) {
  TestApp app;
  TempDir out;
  // Large enough that the copy takes many steps, so the lock below lands in the middle of it.
  make_store(app, "store.db", kKey, 0);
  ASSERT_TRUE(app.call("db_run", {{"sql", "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM s "
                                          "WHERE n < 6000) INSERT INTO t SELECT n, randomblob(4000) FROM s"}})
                  .ok);
  ASSERT_TRUE(app.call("db_close").ok);

  auto locker = open_encrypted(app.data_dir() / "store.db", kKey);
  ASSERT_TRUE(locker) << locker.error();
  // In write-ahead-log mode readers are never shut out; a rollback journal lets the lock bite.
  ASSERT_EQ(sqlite3_exec(locker->get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread lock_midway([&] {
    // Wait for the temporary snapshot to appear, then hold the store exclusively. The folder's
    // write check comes and goes before it, and locking then would stop the store's open instead.
    // Bounded by time, not by turns: on a loaded machine the backup may take seconds to begin.
    auto snapshot_started = [&] {
      for (const auto& n : names_in(out.path())) {
        if (n.rfind(".vorna-backup-", 0) == 0) return true;
      }
      return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!snapshot_started() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sqlite3_exec(locker->get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  });
  auto r = backup_create_body(app.data_dir(), out.path().string(), "p", "store.db", kKey,
                              std::nullopt, CreateTuning{std::chrono::milliseconds(0)});
  lock_midway.join();
  sqlite3_exec(locker->get(), "COMMIT", nullptr, nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Backup failed: database is busy");
  EXPECT_TRUE(names_in(out.path()).empty());
}

// ---- a backup beside a till that keeps selling ------------------------------------------------

namespace {

// A store as the till keeps it, large enough that its copy takes dozens of steps. Each sale adds
// a row and moves the running totals in one transaction, so a copy that mixed two states of the
// store would hold totals that do not add up to its rows.
void make_till_store(TestApp& app, const std::string& name) {
  make_store(app, name, kKey, 0);
  for (const char* sql : {"CREATE TABLE sales(id INTEGER PRIMARY KEY, amount INTEGER NOT NULL)",
                          "CREATE TABLE totals(n INTEGER NOT NULL, amount INTEGER NOT NULL)",
                          "INSERT INTO totals VALUES (0, 0)",
                          "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM s WHERE n < 10000) "
                          "INSERT INTO t SELECT n, randomblob(4000) FROM s"}) {
    ASSERT_TRUE(app.call("db_run", {{"sql", sql}}).ok) << sql;
  }
  ASSERT_TRUE(app.call("db_close").ok);
}

// The till: its own connection to the store, committing one sale at a time.
struct Till {
  Connection conn;
  std::atomic<int> sold{0};
  std::atomic<int> failed{0};
  void sell() {
    const int amount = 100 + sold.load();
    const std::string sql = "BEGIN IMMEDIATE; INSERT INTO sales(amount) VALUES (" + std::to_string(amount) +
                            "); UPDATE totals SET n = n + 1, amount = amount + " + std::to_string(amount) + "; COMMIT;";
    if (exec_batch(conn.get(), sql)) {
      ++sold;
    } else {
      ++failed;
      sqlite3_exec(conn.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
};

struct Totals {
  int64_t rows = -1, n = -2, amount_rows = -1, amount = -2;
};

// What the store restored from `backup` holds, after its own integrity check.
Totals restored_totals(TestApp& app, const std::string& backup) {
  auto key = backup_restore_body(app.data_dir(), app.ctx().db, backup, "p", "check.db");
  EXPECT_TRUE(key) << (key ? "" : key.error());
  if (!key) return {};
  auto conn = open_encrypted(app.data_dir() / "check.db", *key);
  EXPECT_TRUE(conn);
  if (!conn) return {};
  Totals t;
  auto each = [](void* out, int, char** v, char**) {
    auto* t = static_cast<Totals*>(out);
    if (std::string(v[0]) != "ok") return 1;
    t->rows = std::stoll(v[1]);
    t->amount_rows = std::stoll(v[2]);
    t->n = std::stoll(v[3]);
    t->amount = std::stoll(v[4]);
    return 0;
  };
  EXPECT_EQ(sqlite3_exec(conn->get(),
                         "SELECT (SELECT group_concat(integrity_check) FROM pragma_integrity_check), count(*), "
                         "coalesce(sum(amount), 0), (SELECT n FROM totals), (SELECT amount FROM totals) FROM sales",
                         each, &t, nullptr),
            SQLITE_OK);
  return t;
}

}  // namespace

TEST(BackupCreate, FinishesWithOneStateOfTheStoreWhileTheTillCommitsBetweenEveryStep) {
  TestApp app;
  TempDir out;
  make_till_store(app, "store.db");
  auto conn = open_encrypted(app.data_dir() / "store.db", kKey);
  ASSERT_TRUE(conn) << conn.error();
  Till till{std::move(*conn)};
  till.sell();

  // A sale lands after every step of the copy: each once sent the copy back to its first page.
  CreateTuning tuning;
  tuning.between_steps = [&] { till.sell(); };
  auto made = backup_create_body(app.data_dir(), out.path().string(), "p", "store.db", kKey, std::nullopt, tuning);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(till.failed.load(), 0) << "the copy held the till's sales up";
  EXPECT_GT(till.sold.load(), 20);

  const Totals t = restored_totals(app, made->path);
  EXPECT_EQ(t.rows, t.n);
  EXPECT_EQ(t.amount_rows, t.amount);
  EXPECT_GE(t.n, 1);
  EXPECT_LE(t.n, till.sold.load());
}

TEST(BackupCreate, FinishesWithOneStateOfTheStoreBesideATillSellingSteadily) {
  TestApp app;
  TempDir out;
  make_till_store(app, "store.db");
  for (const int per_second : {1, 10}) {
    SCOPED_TRACE(std::to_string(per_second) + " sales a second");
    auto conn = open_encrypted(app.data_dir() / "store.db", kKey);
    ASSERT_TRUE(conn) << conn.error();
    Till till{std::move(*conn)};
    std::atomic<bool> done{false};
    std::thread selling([&] {
      while (!done) {
        till.sell();
        for (int i = 0; i < 1000 / per_second && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int before = till.sold.load();
    auto made = backup_create_body(app.data_dir(), out.path().string(), "p", "store.db", kKey, std::nullopt);
    const int after = till.sold.load();
    done = true;
    selling.join();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(till.failed.load(), 0);

    // The sales are cumulative across the two rounds; the copy holds one state between them.
    const Totals t = restored_totals(app, made->path);
    EXPECT_EQ(t.rows, t.n);
    EXPECT_EQ(t.amount_rows, t.amount);
    auto now = open_encrypted(app.data_dir() / "store.db", kKey);
    ASSERT_TRUE(now);
    int64_t stored_before_round = 0;
    sqlite3_exec(now->get(), "SELECT n FROM totals", [](void* o, int, char** v, char**) {
      *static_cast<int64_t*>(o) = std::stoll(v[0]);
      return 0;
    }, &stored_before_round, nullptr);
    stored_before_round -= till.sold.load();
    EXPECT_GE(t.n, stored_before_round + before);
    EXPECT_LE(t.n, stored_before_round + after);
  }
}

TEST(BackupCreate, SaysSoWhenAStoreWithoutItsLogKeepsChangingUnderTheCopy) {
  TestApp app;
  TempDir out;
  make_till_store(app, "store.db");
  auto conn = open_encrypted(app.data_dir() / "store.db", kKey);
  ASSERT_TRUE(conn) << conn.error();
  // Without the write-ahead log a reader cannot hold one state without shutting the till out, so
  // the copy goes step by step, and each sale between steps sends it back to the start.
  ASSERT_EQ(sqlite3_exec(conn->get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
  Till till{std::move(*conn)};
  CreateTuning tuning{std::chrono::milliseconds(300)};
  tuning.between_steps = [&] { till.sell(); };
  auto made = backup_create_body(app.data_dir(), out.path().string(), "p", "store.db", kKey, std::nullopt, tuning);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Backup failed: database is busy");
  EXPECT_EQ(till.failed.load(), 0);
  EXPECT_TRUE(names_in(out.path()).empty());
}

// ---- restore: every refusal leaves the target byte for byte ---------------------------------

TEST(BackupRestore, ArgumentAndNameErrors) {
  TestApp app;
  const std::pair<Json, std::string> cases[] = {
      {{{"passphrase", "p"}, {"name", "a.db"}},
       "invalid args `path` for command `backup_restore`: command backup_restore missing required key path"},
      {{{"path", nullptr}, {"name", "a.db"}},
       "invalid args `path` for command `backup_restore`: invalid type: null, expected a string"},
      {{{"path", 1}}, "invalid args `path` for command `backup_restore`: invalid type: integer `1`, expected a string"},
      {{{"path", "x"}, {"passphrase", ""}},
       "invalid args `name` for command `backup_restore`: command backup_restore missing required key name"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(app.call("backup_restore", args).error(), want);
  EXPECT_FALSE(fs::exists(app.data_dir()));

  const std::pair<std::string, std::string> names[] = {
      {"", "Database path is empty"},
      {"   ", "Database path is empty"},
      {"/abs.db", "Database path must be relative to the app data directory"},
      {"a/../b.db", "Database path must be relative to the app data directory"},
      {"ok.db", "Cannot open the backup file: No such file or directory"},
  };
  for (const auto& [name, want] : names) {
    auto a = app.call("backup_restore", {{"path", "/no/such/backup.vbk"}, {"passphrase", ""}, {"name", name}});
    EXPECT_EQ(a.error(), want) << name;
  }
}

TEST(BackupRestore, DamagedOrForgedBackupsAreRefusedBeforeAnyWrite) {
  TestApp app;
  TempDir out;
  const std::string snap = store_snapshot(app, 5);
  const std::string other_snap = store_snapshot(app, 6);
  const std::string good = forge(snap, key_bytes(kKey), "pw");
  const std::string other = forge(other_snap, key_bytes(kKey), "pw");
  const Parts gp = split(good);
  const Parts op = split(other);

  auto edit = [&](auto change) {
    Header h = gp.header;
    change(h);
    return join(h, gp.snapshot);
  };
  auto with_plain = [&](const Bytes& plain) { return forge(snap, plain, "pw"); };

  // The target exists and holds something else; it must come through every refusal untouched.
  make_store(app, "target.db", kOtherKey, 2);
  const fs::path target = app.data_dir() / "target.db";
  const std::string before = read_file(target);

  struct Case {
    const char* what;
    std::string file;
    std::string pass;
    std::string want;
  };
  const std::string not_open = "The backup's database could not be opened: ";
  const Case cases[] = {
      {"byte appended", good + "x", "pw", kCorrupt},
      {"last byte cut", good.substr(0, good.size() - 1), "pw", kCorrupt},
      {"upper-case digest", edit([](Header& h) { for (char& c : h.dbSha256) c = char(std::toupper(c)); }), "pw", kCorrupt},
      {"manifest on another snapshot", join(gp.header, op.snapshot), "pw", kCorrupt},
      {"salt without padding", edit([](Header& h) { h.salt.resize(22); }), "pw", kCorrupt},
      {"salt with stray bits", edit([](Header& h) { h.salt[21] = 'B'; }), "pw", kCorrupt},
      {"salt of 7 bytes", edit([](Header& h) { h.salt = "AAAAAAAAAA=="; }), "pw", kCorrupt},
      {"nonce of 11 bytes", edit([](Header& h) { h.nonce = "AAAAAAAAAAAAAAA="; }), "pw", kCorrupt},
      {"nonce of 13 bytes", edit([](Header& h) { h.nonce = "AAAAAAAAAAAAAAAAAA=="; }), "pw", kCorrupt},
      {"wrapped key not base64", edit([](Header& h) { h.wrappedKey[0] = '-'; }), "pw", kCorrupt},
      // Costs far above the program's own are refused before any derivation is tried.
      {"a gigabyte and twenty passes", edit([](Header& h) { h.kdfM = 1048576; h.kdfT = 20; }), "pw", kCorrupt},
      {"kdfM over the cap", edit([](Header& h) { h.kdfM = 262145; }), "pw", kCorrupt},
      {"kdfT over the cap", edit([](Header& h) { h.kdfT = 13; }), "pw", kCorrupt},
      {"memory and passes together over the cap", edit([](Header& h) { h.kdfM = 262144; h.kdfT = 4; }), "pw", kCorrupt},
      {"kdfP over the cap", edit([](Header& h) { h.kdfP = 5; h.kdfM = 128; }), "pw", kCorrupt},
      {"kdfT zero", edit([](Header& h) { h.kdfT = 0; }), "pw", "Bad KDF parameters: time cost is too small"},
      {"kdfP zero", edit([](Header& h) { h.kdfP = 0; }), "pw", "Bad KDF parameters: not enough threads"},
      {"memory below 8 KiB", edit([](Header& h) { h.kdfM = 7; }), "pw", "Bad KDF parameters: memory cost is too small"},
      // Costs at the caps pass the bounds; the changed costs then fail authentication.
      {"kdfT at the cap", edit([](Header& h) { h.kdfT = 12; }), "pw", "Wrong passphrase"},
      {"kdfM at the cap", edit([](Header& h) { h.kdfM = 262144; }), "pw", "Wrong passphrase"},
      {"kdfP at the cap", edit([](Header& h) { h.kdfP = 4; h.kdfM = 128; }), "pw", "Wrong passphrase"},
      {"salt of 8 bytes", edit([](Header& h) { h.salt = "AAAAAAAAAAA="; }), "pw", "Wrong passphrase"},
      {"wrong passphrase", good, "PW", "Wrong passphrase"},
      {"empty passphrase", good, "", "Wrong passphrase"},
      {"passphrase with a trailing space", good, "pw ", "Wrong passphrase"},
      {"empty wrapped key", edit([](Header& h) { h.wrappedKey = ""; }), "pw", "Wrong passphrase"},
      {"15-byte wrapped key", edit([](Header& h) { h.wrappedKey = "AAAAAAAAAAAAAAAAAAAA"; }), "pw", "Wrong passphrase"},
      {"tampered nonce", edit([](Header& h) { h.nonce[0] = h.nonce[0] == 'A' ? 'B' : 'A'; }), "pw", "Wrong passphrase"},
      {"digest and length rewritten for another snapshot",
       [&] {
         Header h = gp.header;
         h.dbSha256 = op.header.dbSha256;
         h.dbBytes = op.header.dbBytes;
         return join(h, op.snapshot);
       }(),
       "pw", "Wrong passphrase"},
      {"key of 16 bytes", with_plain(Bytes(16, 7)), "pw", not_open + "Database key must be 64 hex characters"},
      {"key that does not open the snapshot", with_plain(key_bytes(kOtherKey)), "pw",
       not_open + "Could not open the database: wrong key or the file is not a Vorna database"},
  };
  const fs::path file = out.path() / "b.vbk";
  for (const auto& c : cases) {
    spit(file, c.file);
    auto a = app.call("backup_restore", {{"path", file.string()}, {"passphrase", c.pass}, {"name", "target.db"}});
    EXPECT_EQ(a.error(), c.want) << c.what;
    EXPECT_TRUE(app.ctx().db->open) << c.what;
    ASSERT_EQ(read_file(target), before) << c.what;
    EXPECT_FALSE(fs::exists(target.string() + ".restore-tmp")) << c.what;
  }

  // The good one goes through, and the refusals above had not spoilt it.
  spit(file, good);
  auto ok = app.call("backup_restore", {{"path", file.string()}, {"passphrase", "pw"}, {"name", "target.db"}});
  ASSERT_TRUE(ok.ok) << ok.error();
  EXPECT_EQ(read_file(target), snap);
}

TEST(BackupRestore, FileSystemFailuresKeepTheTarget) {
  TestApp app;
  TempDir out;
  const std::string snap = store_snapshot(app, 2);
  const fs::path file = out.path() / "b.vbk";
  spit(file, forge(snap, key_bytes(kKey), "pw"));
  fs::create_directories(app.data_dir());

  // The temporary name is taken by a folder: the write fails, the target stays.
  const fs::path target = app.data_dir() / "t.db";
  spit(target, "keep me");
  fs::create_directories(target.string() + ".restore-tmp");
  auto w = app.call("backup_restore", {{"path", file.string()}, {"passphrase", "pw"}, {"name", "t.db"}});
  EXPECT_TRUE(starts_with(w.error(), "Cannot write the restored database: ")) << w.error();
  EXPECT_EQ(read_file(target), "keep me");

  // The target is a folder: the rename fails and the temporary file is cleaned away.
  const fs::path dir_target = app.data_dir() / "d.db";
  fs::create_directories(dir_target / "inner");
  auto r = app.call("backup_restore", {{"path", file.string()}, {"passphrase", "pw"}, {"name", "d.db"}});
  EXPECT_TRUE(starts_with(r.error(), "Cannot replace the database file: ")) << r.error();
  EXPECT_TRUE(fs::is_directory(dir_target / "inner"));
  EXPECT_FALSE(fs::exists(dir_target.string() + ".restore-tmp"));

  // A folder in the target's place of parent.
  spit(app.data_dir() / "blocker", "x");
  auto p = app.call("backup_restore", {{"path", file.string()}, {"passphrase", "pw"}, {"name", "blocker/t.db"}});
  EXPECT_TRUE(starts_with(p.error(), "Cannot create " + (app.data_dir() / "blocker").string() + ": "))
      << p.error();
  auto nul = app.call("backup_restore", {{"path", file.string()}, {"passphrase", "pw"},
                                         {"name", std::string("t.db\0x", 6)}});
  EXPECT_TRUE(starts_with(nul.error(), "Cannot write the restored database: ")) << nul.error();
  EXPECT_EQ(read_file(target), "keep me");
}

// ---- list and inspect ------------------------------------------------------------------------

TEST(BackupList, NewestFirstAndOnlyReadableBackups) {
  TestApp app;
  TempDir out;
  const fs::path dir = out.path() / "list";
  fs::create_directories(dir);
  const std::string snap = "not even a database";
  auto put = [&](const std::string& name, const std::string& created) {
    spit(dir / name, forge(snap, Bytes(32, 1), "pw", created));
  };
  put("vorna-backup-20240101-000000.vbk", "2024-01-01T00:00:00Z");
  put("vorna-backup-20240101-000000-1.vbk", "2024-01-01T00:00:00Z");
  put("vorna-backup-20240101-000000-2.vbk", "2024-01-01T00:00:00Z");
  put("vorna-backup-20240101-000000-10.vbk", "2024-01-01T00:00:00Z");
  put("vorna-backup-20240301-000000.vbk", "2024-03-01T00:00:00Z");
  put("vorna-backup-.vbk", "not a time");
  // Damaged snapshot: listed with its real size.
  spit(dir / "vorna-backup-cut.vbk", [&] {
    std::string b = forge(snap, Bytes(32, 1), "pw", "2023-06-01T00:00:00Z");
    return b.substr(0, b.size() - 5);
  }());
  // Not listed: wrong names, a bad header, a newer version, a folder.
  put("VORNA-BACKUP-20240501-000000.VBK", "2024-05-01T00:00:00Z");
  put("vorna-backup-20240501-000000.vbk.bak", "2024-05-01T00:00:00Z");
  put("x-vorna-backup-20240501-000000.vbk", "2024-05-01T00:00:00Z");
  put(".vorna-backup-0123456789ab.tmp", "2024-05-01T00:00:00Z");
  spit(dir / "vorna-backup-badmagic.vbk", "VORNABK2" + forge(snap, Bytes(32, 1), "pw").substr(8));
  {
    Parts p = split(forge(snap, Bytes(32, 1), "pw"));
    p.header.version = 2;
    spit(dir / "vorna-backup-v2.vbk", join(p.header, p.snapshot));
  }
  fs::create_directories(dir / "vorna-backup-folder.vbk");

  auto a = app.call("backup_list", {{"dir", dir.string()}});
  ASSERT_TRUE(a.ok) << a.error();
  std::vector<std::string> order;
  for (const auto& e : a.value) {
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"path", "createdAt", "bytes"}));
    const fs::path p = e["path"].get<std::string>();
    EXPECT_EQ(p.parent_path(), dir);
    EXPECT_EQ(e["bytes"].get<uint64_t>(), fs::file_size(p));
    order.push_back(p.filename().string());
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "vorna-backup-.vbk",  // "not a time" sorts after digits
                       "vorna-backup-20240301-000000.vbk",
                       "vorna-backup-20240101-000000.vbk",
                       "vorna-backup-20240101-000000-2.vbk",
                       "vorna-backup-20240101-000000-10.vbk",
                       "vorna-backup-20240101-000000-1.vbk",
                       "vorna-backup-cut.vbk",
                   }));
  EXPECT_EQ(a.value[0]["createdAt"], "not a time");

  // A trailing separator is not doubled; no folder and an empty folder give []; an empty text is
  // no folder at all.
  auto slash = app.call("backup_list", {{"dir", dir.string() + "/"}});
  EXPECT_EQ(slash.value[1]["path"], (dir / "vorna-backup-20240301-000000.vbk").string());
  auto none = app.call("backup_list", {{"dir", (out.path() / "none" / "deeper").string()}});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(dump_json(none.value), "[]");
  EXPECT_EQ(app.call("backup_list", {{"dir", ""}}).error(), "Backup folder must be an absolute path");
  fs::create_directories(out.path() / "empty");
  EXPECT_EQ(dump_json(app.call("backup_list", {{"dir", (out.path() / "empty").string()}}).value), "[]");
  auto file = app.call("backup_list", {{"dir", (dir / "vorna-backup-.vbk").string()}});
  EXPECT_TRUE(starts_with(file.error(), "Cannot read " + (dir / "vorna-backup-.vbk").string() + ": "))
      << file.error();
  EXPECT_EQ(app.call("backup_list", Json::object()).error(),
            "invalid args `dir` for command `backup_list`: command backup_list missing required key dir");
}

TEST(BackupInspect, AnswersTheManifestOnly) {
  TestApp app;
  TempDir out;
  const fs::path file = out.path() / "any-name.bin";
  const std::string snap = "snapshot bytes";
  auto inspect = [&](const std::string& bytes) {
    spit(file, bytes);
    return app.call("backup_inspect", {{"path", file.string()}});
  };
  auto with_store = [&](std::optional<std::string> store, bool null_member) {
    std::string b = forge(snap, Bytes(32, 1), "pw", "yesterday", store);
    if (null_member) {
      Parts p = split(b);
      std::string m = encode_header(p.header);
      m.insert(m.find("\"kdfM\""), "\"storeName\":null,");
      std::string framed = "VORNABK1";
      for (int s : {24, 16, 8, 0}) framed.push_back(char(uint32_t(m.size()) >> s));
      return framed + m + p.snapshot;
    }
    return b;
  };
  EXPECT_EQ(dump_json(inspect(with_store(std::nullopt, false)).value),
            "{\"createdAt\":\"yesterday\",\"appVersion\":\"0.1.0\"}");
  EXPECT_EQ(dump_json(inspect(with_store(std::nullopt, true)).value),
            "{\"createdAt\":\"yesterday\",\"appVersion\":\"0.1.0\"}");
  EXPECT_EQ(dump_json(inspect(with_store("", false)).value),
            "{\"createdAt\":\"yesterday\",\"appVersion\":\"0.1.0\",\"storeName\":\"\"}");
  // A cut snapshot inspects fine; only a restore notices.
  const std::string cut = with_store("S", false);
  EXPECT_TRUE(inspect(cut.substr(0, cut.size() - 5)).ok);
  Parts p = split(with_store("S", false));
  p.header.version = 2;
  EXPECT_EQ(inspect(join(p.header, p.snapshot)).error(), kBackupNewer);
  EXPECT_EQ(inspect("hello, not a backup").error(), kCorrupt);
  EXPECT_TRUE(starts_with(app.call("backup_inspect", {{"path", (out.path() / "gone.vbk").string()}}).error(),
                          "Cannot open the backup file: "));
}

// ---- delete ----------------------------------------------------------------------------------

TEST(BackupDelete, OnlyBackupNamesAndNeverFolders) {
  TestApp app;
  TempDir out;
  const fs::path dir = out.path();
  const char* refused[] = {"VORNA-BACKUP-1.VBK", "vorna-backup-1.vbk.txt", ".vorna-backup-0123456789ab.tmp",
                           "vorna-backup-.vb", "vorna-backup.vbk", "store.db"};
  for (const char* name : refused) {
    spit(dir / name, "x");
    auto a = app.call("backup_delete", {{"path", (dir / name).string()}});
    EXPECT_EQ(a.error(), "Only Vorna backup files can be deleted here") << name;
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  for (const std::string& p : {std::string(), std::string("/"), (dir / "..").string(), std::string("..")}) {
    EXPECT_EQ(app.call("backup_delete", {{"path", p}}).error(), "Only Vorna backup files can be deleted here") << p;
  }

  for (const char* name : {"vorna-backup-.vbk", "vorna-backup-20240101-000000-3.vbk"}) {
    spit(dir / name, "x");
    auto a = app.call("backup_delete", {{"path", (dir / name).string()}});
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_TRUE(a.value.is_null());
    EXPECT_FALSE(fs::exists(dir / name));
    // Already gone counts as deleted.
    EXPECT_TRUE(app.call("backup_delete", {{"path", (dir / name).string()}}).ok);
  }
  // Trailing "." components do not count; the final name passes, but it names a folder here.
  fs::create_directories(dir / "vorna-backup-dir.vbk");
  for (const std::string& p : {(dir / "vorna-backup-dir.vbk").string(), (dir / "vorna-backup-dir.vbk").string() + "/."}) {
    auto a = app.call("backup_delete", {{"path", p}});
    EXPECT_TRUE(starts_with(a.error(), "Could not delete the old backup: ")) << p << " " << a.error();
  }
  EXPECT_TRUE(fs::is_directory(dir / "vorna-backup-dir.vbk"));
  EXPECT_EQ(app.call("backup_delete", Json::object()).error(),
            "invalid args `path` for command `backup_delete`: command backup_delete missing required key path");
}
