#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <new>
#include <cstring>
#include <system_error>
#include <future>
#include <limits>
#include <thread>

#include <sqlcipher/sqlite3.h>

#include "backup/backup.h"
#include "crypto/crypto.h"
#include "db/db.h"
#include "db/statement.h"
#include "db/store_file.h"
#include "lib/dispatcher.h"
#include "util/text.h"

namespace vorna {

namespace {

constexpr int kPagesPerStep = 256;
constexpr auto kStepPause = std::chrono::milliseconds(5);
constexpr uint32_t kKdfM = 65536;
constexpr uint32_t kKdfT = 3;
constexpr uint32_t kKdfP = 1;
constexpr int kMaxNameCounter = 100;
constexpr char kBackupOfDamagedStore[] = "Backup failed: the store file is damaged";

// Wipes a secret buffer when the scope ends, on every path out.
template <class T>
struct WipeOnExit {
  T& v;
  ~WipeOnExit() { secure_wipe(v.data(), v.size()); }
};

// The snapshot and its SHA-256, hashed chunk by chunk while the bytes are still in cache.
struct Snapshot {
  std::unique_ptr<uint8_t[]> data;  // not zero-filled first: every byte is read over
  size_t size = 0;
  std::array<uint8_t, 32> digest{};
};

Result<Snapshot> read_snapshot(const std::string& path) {
  constexpr size_t kChunk = size_t(1) << 20;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  auto fail = [fd](int e) -> Result<Snapshot> {
    ::close(fd);
    return err(os_error_text(e));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  Snapshot s;
  // Nothing else writes the temporary file, but a spare byte keeps the loop honest if it grew.
  size_t cap = size_t(st.st_size) + 1;
  // A store larger than the memory at hand is a read failure like any other: the descriptor is
  // closed and the temporary copy removed by the caller.
  s.data.reset(new (std::nothrow) uint8_t[cap]);
  if (!s.data) return fail(ENOMEM);
  Sha256 sha;
  for (;;) {
    if (s.size == cap) {
      const size_t bigger = cap * 2;
      std::unique_ptr<uint8_t[]> more(new (std::nothrow) uint8_t[bigger]);
      if (!more) return fail(ENOMEM);
      std::memcpy(more.get(), s.data.get(), s.size);
      s.data = std::move(more);
      cap = bigger;
    }
    ssize_t n = ::read(fd, s.data.get() + s.size, std::min(kChunk, cap - s.size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    sha.update(s.data.get() + s.size, size_t(n));
    s.size += size_t(n);
  }
  ::close(fd);
  s.digest = sha.finish();
  return s;
}

// Writes every byte of the given pieces; false with errno set on failure.
bool write_all(int fd, std::vector<iovec> parts) {
  size_t first = 0;
  while (first < parts.size()) {
    ssize_t n = ::writev(fd, parts.data() + first, int(std::min<size_t>(parts.size() - first, IOV_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    size_t left = size_t(n);
    while (first < parts.size() && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < parts.size()) {
      parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return true;
}

void sync_folder(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Why the online copy failed with `rc`: the destination's own text once SQLite has put it there,
// else the text of the code itself.
std::string copy_error(sqlite3* dest, int rc) {
  if (sqlite3_errcode(dest) != SQLITE_OK) return sqlite3_errmsg(dest);
  return sqlite3_errstr(rc);
}

// Whether the store keeps a write-ahead log: then a reader holds one state of it while commits
// go on beside it, and holding that state costs the till nothing.
bool in_wal_mode(sqlite3* db) {
  Stmt st;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, st.out(), nullptr) != SQLITE_OK) return false;
  if (sqlite3_step(st.get()) != SQLITE_ROW) return false;
  const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
  return mode && sqlite3_stricmp(mode, "wal") == 0;
}

// Opens a read transaction on the store and keeps it: every page the copy reads then comes from
// the one state the store was in here. False with the reason when the store stayed busy.
Status hold_one_state(sqlite3* db, const std::chrono::steady_clock::time_point until) {
  for (;;) {
    int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && sqlite3_txn_state(db, "main") >= SQLITE_TXN_READ) return {};
    const std::string why = sqlite3_errmsg(db);
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) return err("Backup failed: " + why);
    if (std::chrono::steady_clock::now() >= until) return err("Backup failed: database is busy");
    std::this_thread::sleep_for(kStepPause);
  }
}

// The online copy of the store into the temporary file, and its reading back. The temporary
// file and its side files are gone again when this returns, whatever happened.
//
// The copy is one state of the store. With a write-ahead log (every store the program has opened)
// it is read inside one read transaction, so the till's commits on its own connection neither
// show in it nor send it back to the first page: without that, a sale every second kept a large
// store's copy starting over for as long as the till sold. A store without the log cannot be held
// that way without shutting the till's writes out, so its copy goes step by step as before; there,
// and in every case, a copy that has gained no ground for the busy limit gives up and says so.
Result<Snapshot> take_snapshot(Connection& store, const std::string& temp, const std::string& key,
                            const CreateTuning& tuning) {
  sqlite3* tmp = nullptr;
  sqlite3_backup* copy = nullptr;
  auto fail = [&](std::string message) -> Result<Snapshot> {
    if (copy) sqlite3_backup_finish(copy);
    if (tmp) sqlite3_close_v2(tmp);
    // Closing the store's connection also ends the read transaction held for the copy.
    store.reset();
    remove_with_side_files(temp);
    return err(std::move(message));
  };

  // No URI flag: the folder comes from the page, and a text beginning "file:" must stay a path.
  int rc = sqlite3_open_v2(temp.c_str(), &tmp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                   SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = tmp ? sqlite3_errmsg(tmp) : sqlite3_errstr(rc);
    return fail(message);
  }
  sqlite3_busy_timeout(tmp, 5000);
  // The key text has passed open_encrypted's 64-hex-digit check, so it cannot alter the batch.
  const std::string pragma = "PRAGMA key = \"x'" + key + "'\";";
  if (sqlite3_exec(tmp, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(tmp));
  }
  // The copy is read back and deleted at once; forcing it to the disk would only cost time.
  if (sqlite3_exec(tmp, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(tmp));
  }

  auto last_gain = std::chrono::steady_clock::now();
  const bool held = in_wal_mode(store.get());
  if (held) {
    if (auto s = hold_one_state(store.get(), last_gain + tuning.busy_limit); !s) return fail(s.error());
  }
  copy = sqlite3_backup_init(tmp, "main", store.get(), "main");
  if (!copy) return fail("Backup failed: " + std::string(sqlite3_errmsg(tmp)));

  // The fewest pages ever left to copy: a copy sent back to the first page leaves more again, so
  // only a new low counts as ground gained.
  int fewest_left = std::numeric_limits<int>::max();
  for (;;) {
    rc = sqlite3_backup_step(copy, kPagesPerStep);
    if (rc == SQLITE_DONE) break;
    const auto now = std::chrono::steady_clock::now();
    if (rc == SQLITE_OK && sqlite3_backup_remaining(copy) < fewest_left) {
      fewest_left = sqlite3_backup_remaining(copy);
      last_gain = now;
    } else if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      if (now - last_gain >= tuning.busy_limit) return fail("Backup failed: database is busy");
    } else {
      // A failed step leaves its error off the connection until the copy is finished.
      sqlite3_backup_finish(copy);
      copy = nullptr;
      // The store's check reads in a transaction of its own.
      if (held) sqlite3_exec(store.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      // A page of the store that does not read stops the copy there, as a plain error: the
      // store's own check then tells a damaged store from any other failure.
      if (rc != SQLITE_IOERR && rc != SQLITE_FULL && rc != SQLITE_NOMEM) {
        if (auto pages = check_store_pages(store.get()); pages && !pages->whole) return fail(kBackupOfDamagedStore);
      }
      return fail("Backup failed: " + copy_error(tmp, rc));
    }
    if (tuning.between_steps) tuning.between_steps();
    std::this_thread::sleep_for(kStepPause);
  }
  rc = sqlite3_backup_finish(copy);
  copy = nullptr;
  if (rc != SQLITE_OK) return fail("Backup failed: " + copy_error(tmp, rc));
  // The till's checkpoints wait for no reader from here on.
  if (held) sqlite3_exec(store.get(), "COMMIT", nullptr, nullptr, nullptr);
  // The copy holds every page of the store as one state of it; checked here, the store's own
  // connections are not held up while its pages are read through.
  auto pages = check_store_pages(tmp);
  if (!pages) return fail("Backup failed: " + pages.error());
  if (!pages->whole) return fail(kBackupOfDamagedStore);
  sqlite3_close_v2(tmp);
  tmp = nullptr;

  auto snapshot = read_snapshot(temp);
  if (!snapshot) return fail("Cannot read the snapshot: " + snapshot.error());
  store.reset();
  remove_with_side_files(temp);
  return snapshot;
}

}  // namespace

void remove_side_files(const std::string& file) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
}

void remove_with_side_files(const std::string& file) {
  ::unlink(file.c_str());
  remove_side_files(file);
}

namespace {

// The folder the backup goes into, created when missing; its text as the file system takes it.
Result<std::string> prepare_folder(const std::string& dir) {
  if (!is_full_page_path(dir)) return err(kBackupFolderNotFull);
  const std::string folder = page_path(dir);
  if (folder.find('\0') != std::string::npos) {
    return err("Cannot create " + clipped(dir) + ": " + kNulInPath);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return err("Cannot create " + clipped(dir) + ": " + ec.message());
  // Tried here, or the first write into it fails as the snapshot's "unable to open database file",
  // which tells the owner nothing about the folder.
  if (auto checked = probe_folder(folder); !checked.problem.empty()) {
    return err("Cannot write the backup file: " + checked.detail);
  }
  return folder;
}

Status check_store_file(const std::filesystem::path& db_path) {
  std::error_code ec;
  auto st = std::filesystem::status(db_path, ec);
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) {
    return err("Database file not found: " + clipped(path_text(db_path)));
  }
  return {};
}

// What a backup's manifest is made of besides the snapshot itself.
struct WrapMaterial {
  std::array<uint8_t, 16> salt;
  Nonce12 nonce;
};

// The manifest: the database key wrapped under the key-encryption key and bound to the snapshot.
Result<std::string> build_manifest(const Snapshot& snapshot, const Key32& db_key, const Key32& kek,
                                   const WrapMaterial& m, const std::string& created_at,
                                   const std::optional<std::string>& store_name) {
  const Bytes aad = backup_aad(snapshot.digest);
  auto wrapped = aes_gcm_encrypt(kek, m.nonce, db_key.data(), db_key.size(), aad.data(), aad.size());
  if (!wrapped) return wrapped.take_error();

  Header h;
  h.version = 1;
  h.createdAt = created_at;
  h.appVersion = VORNA_VERSION;
  h.storeName = store_name;
  h.kdfM = kKdfM;
  h.kdfT = kKdfT;
  h.kdfP = kKdfP;
  h.salt = base64_encode(m.salt.data(), m.salt.size());
  h.nonce = base64_encode(m.nonce.data(), m.nonce.size());
  h.wrappedKey = base64_encode(*wrapped);
  h.dbSha256 = hex_lower(snapshot.digest.data(), snapshot.digest.size());
  h.dbBytes = snapshot.size;
  std::string manifest = encode_header(h);
  // No reader accepts a longer manifest; only a store name of tens of kilobytes gets here.
  if (manifest.size() > kMaxManifestLen) {
    return err("Cannot write the backup file: the store name is too long");
  }
  return manifest;
}

// Claims the first free name for the stamp in the folder and writes the whole file to the disk;
// a partly written file is removed again.
Result<CreatedBackup> write_backup_file(const std::string& folder, const std::string& stamp,
                                        const std::string& manifest, const Snapshot& snapshot) {
  uint8_t preamble[kBackupPreambleLen];
  std::memcpy(preamble, kBackupMagic, kBackupMagicLen);
  const auto len = uint32_t(manifest.size());
  preamble[8] = uint8_t(len >> 24);
  preamble[9] = uint8_t(len >> 16);
  preamble[10] = uint8_t(len >> 8);
  preamble[11] = uint8_t(len);
  const uint64_t total = kBackupPreambleLen + manifest.size() + snapshot.size;

  // Creating with O_EXCL is what claims a name, so two writers in one second never share a file.
  std::string path;
  int fd = -1;
  for (int n = 0; n <= kMaxNameCounter; ++n) {
    const std::string file = n == 0 ? "vorna-backup-" + stamp + ".vbk"
                                    : "vorna-backup-" + stamp + "-" + std::to_string(n) + ".vbk";
    path = join_page_path(folder, file);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST || n == kMaxNameCounter) {
      return err("Cannot write the backup file: " + os_error_text(errno));
    }
  }

  // The snapshot is written straight from its own buffer: a 100 MB store is not copied again.
  std::vector<iovec> parts = {
      {preamble, sizeof preamble},
      {const_cast<char*>(manifest.data()), manifest.size()},
      {snapshot.data.get(), snapshot.size},
  };
  if (!write_all(fd, parts) || ::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return err("Cannot write the backup file: " + os_error_text(e));
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int e = errno;
    ::unlink(path.c_str());
    return err("Cannot write the backup file: " + os_error_text(e));
  }
  sync_folder(folder);
  return CreatedBackup{path_text(path), total};
}

}  // namespace

Result<CreatedBackup> backup_create_body(const std::filesystem::path& data_dir, const std::string& dir,
                                         const std::string& passphrase, const std::string& name,
                                         const std::string& key,
                                         const std::optional<std::string>& store_name,
                                         const CreateTuning& tuning) {
  if (passphrase.empty()) return err("Passphrase is empty");
  auto db_key = parse_key_hex(key);
  if (!db_key) return db_key.take_error();
  WipeOnExit<Key32> wipe_db_key{*db_key};
  auto db_path = resolve_db_path(data_dir, name);
  if (!db_path) return db_path.take_error();
  auto folder = prepare_folder(dir);
  if (!folder) return folder.take_error();

  const auto tag = random_array<6>();
  const std::string temp =
      join_page_path(*folder, ".vorna-backup-" + hex_lower(tag.data(), tag.size()) + ".tmp");
  if (auto found = check_store_file(*db_path); !found) return found.take_error();
  // A backup of a damaged store would stand in for a good one; an empty file was never a store.
  if (const StoreFile state = inspect_store_file(*db_path, key); damaged(state)) return err(kBackupOfDamagedStore);
  if (std::error_code ec; std::filesystem::file_size(*db_path, ec) == 0 && !ec) return err(kBackupOfDamagedStore);

  // The key-encryption key does not depend on the snapshot, and its costs are fixed: derive it
  // while the copy runs instead of after it.
  const WrapMaterial material{random_array<16>(), random_array<12>()};
  auto derive = [&passphrase, &material] {
    return derive_key(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(),
                      material.salt.data(), material.salt.size(), kKdfM, kKdfT, kKdfP);
  };
  EarlyKey early(derive);
  early.start();

  Snapshot snapshot;
  {
    auto store = open_encrypted(*db_path, key);
    if (!store) return store.take_error();
    auto taken = take_snapshot(*store, temp, key, tuning);
    if (!taken) return taken.take_error();
    snapshot = std::move(*taken);
  }

  auto kek = early.take();
  if (!kek) return kek.take_error();
  WipeOnExit<Key32> wipe_kek{*kek};
  const auto [stamp, created_at] = backup_timestamps();
  auto manifest = build_manifest(snapshot, *db_key, *kek, material, created_at, store_name);
  if (!manifest) return manifest.take_error();
  return write_backup_file(*folder, stamp, *manifest, snapshot);
}

}  // namespace vorna
