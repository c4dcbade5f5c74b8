#include "db/store_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <botan/mac.h>
#include <botan/pbkdf2.h>
#include <sqlcipher/sqlite3.h>

#include "crypto/crypto.h"
#include "db/db.h"
#include "util/encoding.h"

namespace vorna {

namespace {

// The store's on-disk format is SQLCipher 4's default for a raw key, and no cipher setting is ever
// changed: pages of 4096 bytes, each ending in its 16-byte IV and a 64-byte HMAC-SHA512 over the
// encrypted bytes, the IV and the page number. The first page begins with the 16-byte salt, which
// the MAC key is derived from.
constexpr size_t kPage = 4096;
constexpr size_t kSalt = 16;
constexpr size_t kIv = 16;
constexpr size_t kMac = 64;
constexpr size_t kReserve = kIv + kMac;
constexpr uint8_t kMacSaltMask = 0x3a;
constexpr size_t kMacKeyRounds = 2;
constexpr char kPlainHeader[] = "SQLite format 3";

class File {
 public:
  explicit File(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool read_at(uint64_t at, uint8_t* out, size_t len) const {
    size_t done = 0;
    while (done < len) {
      const ssize_t n = ::pread(fd_, out + done, len - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

using Page = std::array<uint8_t, kPage>;

bool page_reads(Botan::MessageAuthenticationCode& mac, const Page& page, uint32_t number) {
  const size_t from = number == 1 ? kSalt : 0;
  const size_t upto = kPage - kReserve + kIv;
  mac.update(page.data() + from, upto - from);
  const uint8_t le[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                         static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
  mac.update(le, sizeof le);
  const auto sum = mac.final();
  return Botan::constant_time_compare(sum.data(), page.data() + upto, kMac);
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Whether the write-ahead log beside the file speaks for page `number` of the file: it holds a copy
// of it in its current round, or its last commit left the store shorter than that page. A store
// closed without a checkpoint keeps its newest pages there, and a page that a checkpoint was
// writing when the power went is written again from it at the next opening.
bool log_covers(const std::filesystem::path& file, uint32_t number) {
  std::filesystem::path log = file;
  log += "-wal";
  File f(log);
  std::error_code ec;
  const auto size = std::filesystem::file_size(log, ec);
  if (!f.ok() || ec || size < 32) return false;
  uint8_t head[32];
  if (!f.read_at(0, head, sizeof head)) return false;
  const uint32_t magic = be32(head);
  if ((magic & 0xFFFFFFFE) != 0x377f0682 || be32(head + 8) != kPage) return false;
  constexpr uint64_t kFrame = 24 + kPage;
  bool held = false;
  uint32_t pages_after_commit = 0;
  for (uint64_t at = 32; at + kFrame <= size; at += kFrame) {
    uint8_t frame[24];
    if (!f.read_at(at, frame, sizeof frame)) break;
    // Frames of an earlier round carry other salts and no longer count.
    if (std::memcmp(frame + 8, head + 16, 8) != 0) break;
    held = held || be32(frame) == number;
    if (const uint32_t pages = be32(frame + 4); pages != 0) pages_after_commit = pages;
  }
  return held || (pages_after_commit != 0 && pages_after_commit < number);
}

}  // namespace

StoreFile inspect_store_file(const std::filesystem::path& file, const std::string& key) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size == 0) return StoreFile::absent;
  File f(file);
  if (!f.ok()) return StoreFile::absent;
  Page first{};
  const bool have_first = f.read_at(0, first.data(), std::min<uint64_t>(size, kPage));
  if (!have_first) return StoreFile::absent;
  if (std::memcmp(first.data(), kPlainHeader, sizeof kPlainHeader) == 0) return StoreFile::plain;
  if (size % kPage != 0) return StoreFile::cut;
  if (key.empty()) return StoreFile::whole;

  auto raw = hex_decode(key);
  if (!raw || raw->size() != 32) return StoreFile::key_refused;
  auto mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-512)");
  {
    std::array<uint8_t, kSalt> salt{};
    for (size_t i = 0; i < kSalt; ++i) salt[i] = first[i] ^ kMacSaltMask;
    auto prf = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-512)");
    prf->set_key(raw->data(), raw->size());
    std::array<uint8_t, 32> mac_key{};
    Botan::pbkdf2(*prf, mac_key.data(), mac_key.size(), salt.data(), salt.size(), kMacKeyRounds);
    mac->set_key(mac_key.data(), mac_key.size());
    secure_wipe(mac_key.data(), mac_key.size());
    secure_wipe(raw->data(), raw->size());
  }
  if (!page_reads(*mac, first, 1)) return StoreFile::key_refused;
  const uint64_t pages = size / kPage;
  if (pages == 1) return StoreFile::whole;
  Page last{};
  if (!f.read_at((pages - 1) * kPage, last.data(), kPage)) return StoreFile::absent;
  if (page_reads(*mac, last, static_cast<uint32_t>(pages))) return StoreFile::whole;
  return log_covers(file, static_cast<uint32_t>(pages)) ? StoreFile::whole : StoreFile::spoilt_end;
}

Result<PageCheck> check_store_pages(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(20)", -1, &raw, nullptr) != SQLITE_OK) {
    return err(db_error_text(db));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  std::string found;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    const std::string line = text ? text : "";
    if (line == "ok") continue;
    if (!found.empty()) found += "; ";
    found += line;
  }
  if (rc != SQLITE_DONE) {
    // A page that does not read with the key ends the check with a plain error, after the lines
    // on what could not be reached, or at once when the very first page read fails.
    const int primary = sqlite3_extended_errcode(db) & 0xff;
    if (!found.empty() || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_ERROR) {
      return PageCheck{false, found.empty() ? db_error_text(db) : found};
    }
    return err(db_error_text(db));
  }
  return PageCheck{found.empty(), found};
}

}  // namespace vorna
