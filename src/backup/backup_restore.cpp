#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <future>
#include <system_error>

#include "backup/backup.h"
#include "crypto/crypto.h"
#include "db/db.h"
#include "lib/dispatcher.h"
#include "util/text.h"

namespace vorna {

namespace {

constexpr size_t kMinSalt = 8;
// Costs up to the ones this program writes; only these are derived ahead of the digest check.
constexpr uint32_t kOwnKdfM = 65536;
constexpr uint32_t kOwnKdfT = 3;
constexpr uint32_t kOwnKdfP = 1;
// The most a backup may ask of the key derivation: four times this program's own work, in memory,
// in passes and in the two together. A file naming a gigabyte and twenty passes held a restore
// for most of a minute and took the memory with it before "Wrong passphrase" could be said; no
// backup this program made asks for that, so such a file is refused as not one of its backups.
constexpr uint32_t kMaxKdfM = 4 * kOwnKdfM;
constexpr uint32_t kMaxKdfT = 4 * kOwnKdfT;
constexpr uint64_t kMaxKdfWork = 4 * uint64_t(kOwnKdfM) * kOwnKdfT;
constexpr uint32_t kMaxKdfP = 4;

bool costs_allowed(const Header& h) {
  return h.kdfM <= kMaxKdfM && h.kdfT <= kMaxKdfT && uint64_t(h.kdfM) * h.kdfT <= kMaxKdfWork &&
         h.kdfP <= kMaxKdfP;
}

// The whole backup file, with the snapshot's digest taken while the bytes are still in cache.
struct WholeFile {
  std::unique_ptr<uint8_t[]> data;  // not zero-filled first: every byte is read over
  size_t size = 0;
  size_t offset = 0;  // 12 + L from this read's own length field, once 12 bytes are in
  std::array<uint8_t, 32> digest{};
};

Result<WholeFile> read_and_hash(const std::string& path) {
  constexpr size_t kChunk = size_t(1) << 20;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return err("Cannot read the backup file: " + os_error_text(errno));
  auto fail = [fd](int e) -> Result<WholeFile> {
    ::close(fd);
    return err("Cannot read the backup file: " + os_error_text(e));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  WholeFile f;
  // One spare byte shows growth since the stat without a second allocation.
  size_t cap = size_t(st.st_size) + 1;
  // A file larger than the memory at hand is a read failure; the descriptor must not leak.
  f.data.reset(new (std::nothrow) uint8_t[cap]);
  if (!f.data) return fail(ENOMEM);
  Sha256 sha;
  size_t hashed = 0;
  bool have_offset = false;
  for (;;) {
    if (f.size == cap) {
      // The file grew after the header was read; the length check will refuse it.
      const size_t bigger = cap * 2;
      std::unique_ptr<uint8_t[]> more(new (std::nothrow) uint8_t[bigger]);
      if (!more) return fail(ENOMEM);
      std::memcpy(more.get(), f.data.get(), f.size);
      f.data = std::move(more);
      cap = bigger;
    }
    ssize_t n = ::read(fd, f.data.get() + f.size, std::min(kChunk, cap - f.size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    f.size += size_t(n);
    if (!have_offset && f.size >= kBackupPreambleLen) {
      const uint8_t* b = f.data.get();
      f.offset = kBackupPreambleLen + ((size_t(b[8]) << 24) | (size_t(b[9]) << 16) |
                                       (size_t(b[10]) << 8) | size_t(b[11]));
      have_offset = true;
    }
    if (have_offset && f.size > std::max(hashed, f.offset)) {
      const size_t from = std::max(hashed, f.offset);
      sha.update(f.data.get() + from, f.size - from);
      hashed = f.size;
    }
  }
  ::close(fd);
  f.digest = sha.finish();
  if (!have_offset) f.offset = kBackupPreambleLen;
  return f;
}

// Creates (or truncates) the file, writes every byte and forces it to the disk: the rename that
// follows must never put a file whose data is still only in memory in the target's place.
Status write_durably(const std::string& path, const uint8_t* data, size_t len) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(os_error_text(errno));
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    done += size_t(n);
  }
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  if (::close(fd) != 0 && errno != EINTR) return err(os_error_text(errno));
  return {};
}

void sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::string> backup_restore_body(const std::filesystem::path& data_dir, const DbState& state,
                                        const std::string& path, const std::string& passphrase,
                                        const std::string& name) {
  auto target_path = resolve_db_path(data_dir, name);
  if (!target_path) return target_path.take_error();
  const std::string target = target_path->native();
  const std::string temp = target + ".restore-tmp";

  if (!is_full_page_path(path)) return err(kBackupFileNotFull);
  auto header = read_backup_header(path);
  if (!header) return header.take_error();
  const Header& h = *header;

  // The key derivation needs only the manifest, so it runs while the file is read and hashed.
  // Only for costs no higher than this program's own: a damaged file with hostile costs must not
  // hold its answer (or a gigabyte of memory) until a derivation nobody needs has ended.
  const auto salt = base64_decode_strict(h.salt);
  const auto nonce = base64_decode_strict(h.nonce);
  const auto wrapped = base64_decode_strict(h.wrappedKey);
  auto derive = [&passphrase, &salt, &h] {
    return derive_key(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(),
                      salt->data(), salt->size(), h.kdfM, h.kdfT, h.kdfP);
  };
  EarlyKey early(derive);
  if (salt && salt->size() >= kMinSalt && nonce && nonce->size() == 12 && wrapped &&
      h.kdfM <= kOwnKdfM && h.kdfT <= kOwnKdfT && h.kdfP <= kOwnKdfP) {
    early.start();
  }

  // Everything from here to the unwrap only reads: a refused backup changes nothing on disk.
  auto file = read_and_hash(page_path(path));
  if (!file) return file.take_error();
  if (file->size < kBackupPreambleLen || file->size < file->offset) return err(kBackupCorrupt);
  const uint8_t* snapshot = file->data.get() + file->offset;
  const uint64_t snapshot_len = file->size - file->offset;
  const auto& digest = file->digest;
  if (snapshot_len != h.dbBytes) return err(kBackupCorrupt);
  if (hex_lower(digest.data(), digest.size()) != h.dbSha256) return err(kBackupCorrupt);

  if (!salt) return err(kBackupCorrupt);
  if (!nonce || nonce->size() != 12) return err(kBackupCorrupt);
  if (!wrapped) return err(kBackupCorrupt);
  // Caps the work a hostile manifest can demand before the passphrase is even tried.
  if (!costs_allowed(h) || salt->size() < kMinSalt) {
    return err(kBackupCorrupt);
  }

  auto kek = early.take();
  if (!kek) return kek.take_error();
  const Bytes aad = backup_aad(digest);
  Nonce12 iv{};
  std::memcpy(iv.data(), nonce->data(), iv.size());
  auto plain = aes_gcm_decrypt(*kek, iv, wrapped->data(), wrapped->size(), aad.data(), aad.size());
  secure_wipe(kek->data(), kek->size());
  if (!plain) return err("Wrong passphrase");
  std::string key_text = hex_lower(*plain);
  secure_wipe(plain->data(), plain->size());

  if (target.find('\0') != std::string::npos) {
    return err(std::string("Cannot write the restored database: ") + kNulInPath);
  }
  const std::filesystem::path parent = containing_folder(*target_path);
  {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return err("Cannot create " + clipped(path_text(parent)) + ": " + ec.message());
  }
  remove_with_side_files(temp);
  if (auto w = write_durably(temp, snapshot, snapshot_len); !w) {
    return err("Cannot write the restored database: " + w.error());
  }
  {
    auto probe = open_encrypted(temp, key_text);
    if (!probe) {
      remove_with_side_files(temp);
      return err("The backup's database could not be opened: " + probe.error());
    }
  }
  remove_side_files(temp);
  close_if_open_at(state, *target_path);
  remove_side_files(target);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    remove_with_side_files(temp);
    return err("Cannot replace the database file: " + os_error_text(e));
  }
  sync_folder(parent);
  return key_text;
}

}  // namespace vorna
