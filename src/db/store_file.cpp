#include "db/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <botan/cipher_mode.h>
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

uint32_t le32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

// The page that holds byte 1,073,741,824 carries the file locks and is never written: a file may end
// with it, or hold zeros there, in a store that is whole.
constexpr uint32_t kLockPage = static_cast<uint32_t>(1073741824 / kPage + 1);

constexpr uint32_t kLogMagic = 0x377f0682;
constexpr uint32_t kLogVersion = 3007000;
constexpr size_t kLogHeader = 32;
constexpr size_t kFrameHeader = 24;
constexpr uint64_t kFrame = kFrameHeader + kPage;

// The log's running sum: pairs of 32-bit words, in the byte order its header names.
struct LogSum {
  uint32_t a = 0;
  uint32_t b = 0;
  bool big_endian = false;
  void add(const uint8_t* p, size_t len) {
    for (size_t i = 0; i + 8 <= len; i += 8) {
      a += (big_endian ? be32(p + i) : le32(p + i)) + b;
      b += (big_endian ? be32(p + i + 4) : le32(p + i + 4)) + a;
    }
  }
  bool matches(const uint8_t* stored) const { return be32(stored) == a && be32(stored + 4) == b; }
};

// What the write-ahead log beside the store holds, as the database makes it out when it opens the
// store after a crash: frames in their order, each counting only while its checksum carries on from
// the one before and it names the log's current round, and only up to the last commit among them.
struct LogView {
  bool damaged = false;
  uint32_t pages = 0;     // the store's length in pages at the last commit that counts; 0: none
  uint64_t commits = 0;   // frames up to and with that commit
  std::unordered_map<uint32_t, uint64_t> newest;  // page -> where its newest counted copy begins
};

bool all_zero(const uint8_t* p, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

LogView read_log_once(const std::filesystem::path& log, const std::array<uint8_t, 96>& index, bool index_read) {
  LogView view;
  File f(log);
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(log, ec);
  if (!f.ok() || ec || size < kLogHeader) return view;
  uint8_t head[kLogHeader];
  if (!f.read_at(0, head, sizeof head)) return view;

  LogSum sum;
  sum.big_endian = (be32(head) & 1) != 0;
  sum.add(head, 24);
  const bool header_reads = (be32(head) & 0xFFFFFFFE) == kLogMagic && be32(head + 4) == kLogVersion &&
                            be32(head + 8) == kPage && sum.matches(head + 24);
  if (!header_reads) {
    // The database takes a log whose header does not read for an empty one. A header is written
    // before any frame of its round, so frames behind one that no longer reads are commits lost.
    uint8_t first[kFrameHeader];
    view.damaged = size >= kLogHeader + kFrameHeader && f.read_at(kLogHeader, first, sizeof first) &&
                   !all_zero(first, sizeof first);
    return view;
  }
  sum.a = be32(head + 24);
  sum.b = be32(head + 28);

  std::vector<uint8_t> frame(kFrame);
  std::vector<std::pair<uint32_t, uint64_t>> pending;  // frames since the last commit
  uint64_t counted = 0;
  bool broken = false;
  bool commit_behind = false;
  for (uint64_t at = kLogHeader; at + kFrame <= size; at += kFrame) {
    if (broken) {
      // Past a frame that does not read, only whether a commit of the same round lies behind it.
      if (!f.read_at(at, frame.data(), kFrameHeader)) break;
      if (std::memcmp(frame.data() + 8, head + 16, 8) == 0 && be32(frame.data() + 4) != 0) {
        commit_behind = true;
        break;
      }
      continue;
    }
    if (!f.read_at(at, frame.data(), kFrame)) break;
    const uint32_t number = be32(frame.data());
    LogSum next = sum;
    next.add(frame.data(), 8);
    next.add(frame.data() + kFrameHeader, kPage);
    if (std::memcmp(frame.data() + 8, head + 16, 8) != 0 || number == 0 || !next.matches(frame.data() + 16)) {
      broken = true;
      continue;
    }
    sum = next;
    ++counted;
    pending.emplace_back(number, at + kFrameHeader);
    if (const uint32_t pages = be32(frame.data() + 4); pages != 0) {
      for (const auto& [page, where] : pending) view.newest[page] = where;
      pending.clear();
      view.pages = pages;
      view.commits = counted;
    }
  }

  // The shared index beside the log is what the last writer knew of it: how many frames its
  // commits reached, in which round. It is kept across a kill of the program, and stays behind the
  // log while a writer works, since frames are written before the index names them.
  bool index_speaks = false;
  uint32_t index_frames = 0;
  if (index_read && std::memcmp(index.data(), index.data() + 48, 48) == 0) {
    const uint8_t* h = index.data();
    // The index is written in the machine's own byte order, with the log's running sum.
    uint32_t version;
    uint32_t stored[2];
    std::memcpy(&version, h, 4);
    std::memcpy(stored, h + 40, 8);
    LogSum own;
    own.big_endian = std::endian::native == std::endian::big;
    own.add(h, 40);
    if (version == kLogVersion && h[12] != 0 && own.a == stored[0] && own.b == stored[1] &&
        std::memcmp(h + 32, head + 16, 8) == 0) {
      index_speaks = true;
      std::memcpy(&index_frames, h + 16, 4);
    }
  }
  if (index_speaks) {
    // Commits the writer made that the log no longer holds whole: cut, or spoilt on the way.
    view.damaged = index_frames > view.commits;
  } else {
    // A frame that fails with a commit of its round behind it was spoilt where it lay, not torn
    // while being written: a write that stops leaves nothing after it. Frames of a write that was
    // given up (rolled back, or cut off by a kill) may lie past the next writer's and fail there,
    // but hold no commit.
    view.damaged = commit_behind;
  }
  return view;
}

// When this machine last started, in seconds since the epoch; 0 when it cannot be told.
int64_t machine_started_at() {
#ifdef __linux__
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen("/proc/stat", "re"), &std::fclose);
  if (!f) return 0;
  char line[256];
  while (std::fgets(line, sizeof line, f.get()) != nullptr) {
    long long at = 0;
    if (std::sscanf(line, "btime %lld", &at) == 1) return at;
  }
#endif
  return 0;
}

bool read_index(const std::filesystem::path& index, std::array<uint8_t, 96>& out) {
  // The index is memory shared between connections, and reaches the disk whenever the system
  // chooses, in no order with the log, which the store does not flush at each commit. After the
  // machine went down it may name commits the log never got onto the disk: that is a power cut,
  // not a spoilt log. So it speaks only when written since the machine last started, when
  // everything the writer wrote is still there to read.
  struct stat st {};
  if (::stat(index.c_str(), &st) != 0) return false;
  const int64_t started = machine_started_at();
  if (started == 0 || static_cast<int64_t>(st.st_mtime) < started) return false;
  File f(index);
  return f.ok() && f.read_at(0, out.data(), out.size());
}

// What stands in the log and its index when the reading starts and ends, to tell a log that a
// writer moved under the reading from one that held still.
struct LogMark {
  std::array<uint8_t, 96> index{};
  bool index_read = false;
  std::array<uint8_t, kLogHeader> head{};
  uint64_t size = 0;
  bool operator==(const LogMark& o) const {
    return index == o.index && index_read == o.index_read && head == o.head && size == o.size;
  }
};

LogMark mark_of(const std::filesystem::path& log, const std::filesystem::path& index) {
  LogMark m;
  m.index_read = read_index(index, m.index);
  std::error_code ec;
  m.size = std::filesystem::file_size(log, ec);
  if (ec) m.size = 0;
  File f(log);
  if (f.ok()) (void)f.read_at(0, m.head.data(), m.head.size());
  return m;
}

LogView read_log(const std::filesystem::path& file) {
  std::filesystem::path log = file;
  log += "-wal";
  std::filesystem::path index = file;
  index += "-shm";
  LogView view;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const LogMark before = mark_of(log, index);
    view = read_log_once(log, before.index, before.index_read);
    if (!view.damaged) return view;
    // Damage is told only of a log that held still while it was read: a connection writing beside
    // the reading (a backup taken while the till sells) restarts and overwrites it as it goes.
    if (mark_of(log, index) == before) return view;
  }
  view.damaged = false;
  return view;
}

// The store's length in pages, as its first page's header gives it, when the header vouches for the
// figure; 0 when it does not.
uint32_t pages_in_header(const Page& first, const uint8_t* key) {
  auto aes = Botan::Cipher_Mode::create_or_throw("AES-256/CBC/NoPadding", Botan::DECRYPTION);
  aes->set_key(key, 32);
  aes->start(first.data() + kPage - kReserve, kIv);
  // The header's figures lie in the first blocks after the salt; CBC lets those be read alone.
  Botan::secure_vector<uint8_t> head(first.begin() + kSalt, first.begin() + kSalt + 96);
  aes->finish(head);
  const uint8_t* h = head.data() - kSalt;  // so that h[n] is byte n of the page
  const uint32_t pages = be32(h + 28);
  const bool vouched = pages != 0 && std::memcmp(h + 24, h + 92, 4) == 0;
  const bool layout = be32(h + 16) >> 16 == kPage && h[20] == kReserve;
  secure_wipe(head.data(), head.size());
  return vouched && layout ? pages : 0;
}

}  // namespace

StoreFile inspect_store_file(const std::filesystem::path& file, const std::string& key) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size == 0) return StoreFile::absent;
  File f(file);
  if (!f.ok()) return StoreFile::absent;
  Page first{};
  if (!f.read_at(0, first.data(), std::min<uint64_t>(size, kPage))) return StoreFile::absent;
  if (std::memcmp(first.data(), kPlainHeader, sizeof kPlainHeader) == 0) return StoreFile::plain;

  // The store is what the database makes of the file and its log together: a page the log holds
  // is read from there, so the file may lack it, hold it cut short, or hold an older copy.
  const LogView log = read_log(file);
  const uint64_t whole_pages = size / kPage;
  auto held = [&](uint32_t number) { return log.newest.count(number) != 0; };
  // Pages up to `pages` that the file does not hold whole must be in the log; the page that
  // carries the locks is never written.
  auto lacking = [&](uint64_t pages) {
    for (uint64_t p = whole_pages + 1; p <= pages; ++p) {
      if (p != kLockPage && !held(static_cast<uint32_t>(p))) return true;
    }
    return false;
  };
  if (!held(1) && size < kPage) return StoreFile::cut;

  // What the sizes and the log tell without the key, counting a part page as a page as the
  // database does when the header cannot be read.
  const StoreFile without_key = log.damaged ? StoreFile::log_spoilt
                                : lacking(log.pages != 0 ? log.pages : (size + kPage - 1) / kPage) ? StoreFile::cut
                                                                                                    : StoreFile::whole;
  if (key.empty()) return without_key;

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
  }

  std::filesystem::path log_path = file;
  log_path += "-wal";
  File log_file(log_path);
  // The newest copy of a page: the log's when it holds one, else the file's.
  auto newest = [&](uint32_t number, Page& out) {
    if (auto it = log.newest.find(number); it != log.newest.end()) {
      return log_file.ok() && log_file.read_at(it->second, out.data(), kPage);
    }
    return f.read_at(static_cast<uint64_t>(number - 1) * kPage, out.data(), kPage);
  };

  // The checks are keyed from the salt at the head of the file, whichever copy of the first page
  // is the newest.
  Page page1 = first;
  if (held(1) && !newest(1, page1)) return StoreFile::absent;
  const bool first_reads = page_reads(*mac, page1, 1);
  const uint32_t header_pages = first_reads && log.pages == 0 ? pages_in_header(page1, raw->data()) : 0;
  secure_wipe(raw->data(), raw->size());
  // A file the key cannot read is damaged where its sizes or its log say so without the key.
  if (!first_reads) return damaged(without_key) ? without_key : StoreFile::key_refused;
  if (log.damaged) return StoreFile::log_spoilt;

  // The database takes the store's length from the last commit in the log, else from the header
  // when it vouches for it, else from the file's size counting a part page as a page.
  const uint64_t pages = log.pages != 0 ? log.pages : header_pages != 0 ? header_pages : (size + kPage - 1) / kPage;
  if (lacking(pages)) return StoreFile::cut;
  uint64_t last = pages;
  if (last == kLockPage) --last;
  if (last <= 1) return StoreFile::whole;
  Page end{};
  if (!newest(static_cast<uint32_t>(last), end)) return StoreFile::cut;
  return page_reads(*mac, end, static_cast<uint32_t>(last)) ? StoreFile::whole : StoreFile::spoilt_end;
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
