/*
 * Writes the backup manifest as JSON, reads it back, and supplies the path, time and key helpers
 * used around it. encode_header appends members to one string; decode_header hands the bytes to a
 * ManifestReader, which moves a cursor over them while filling a Header and gives nothing back
 * unless the whole text fits. read_backup_header checks the preamble first, then its length field,
 * and only then reads and decodes the manifest. Page paths are checked with is_full_page_path and
 * converted with page_path before they reach the file system. EarlyKey holds a future between
 * start() and take(), and its destructor collects a key left there.
 */
#include "backup/backup_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "util/text.h"

namespace vorna {

// ---- writing --------------------------------------------------------------------------------

namespace {

// Bytes from 0x80 up are copied unchecked, whereas read_string passes them through utf8_next, so
// text that is to be read back must already be UTF-8.
void put_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Where plain char is signed, a UTF-8 byte would be negative and fall into the
    // control-character branch below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// The key is written without escaping, so it must be a plain literal. The caller has to append the
// value next, before another member is started.
void put_member(std::string& out, const char* key, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out += key;
  out += "\":";
}

}  // namespace

std::string encode_header(const Header& h) {
  std::string out;
  out.reserve(320 + (h.storeName ? h.storeName->size() : 0));
  out.push_back('{');
  put_member(out, "version", true);
  out += std::to_string(h.version);
  put_member(out, "createdAt");
  put_string(out, h.createdAt);
  put_member(out, "appVersion");
  put_string(out, h.appVersion);
  // An absent name writes no key at all, while an empty one is still written as "". The reader
  // takes a missing key and null alike as absent.
  if (h.storeName) {
    put_member(out, "storeName");
    put_string(out, *h.storeName);
  }
  put_member(out, "kdfM");
  out += std::to_string(h.kdfM);
  put_member(out, "kdfT");
  out += std::to_string(h.kdfT);
  put_member(out, "kdfP");
  out += std::to_string(h.kdfP);
  put_member(out, "salt");
  put_string(out, h.salt);
  put_member(out, "nonce");
  put_string(out, h.nonce);
  put_member(out, "wrappedKey");
  put_string(out, h.wrappedKey);
  put_member(out, "dbSha256");
  put_string(out, h.dbSha256);
  put_member(out, "dbBytes");
  out += std::to_string(h.dbBytes);
  out.push_back('}');
  return out;
}

// ---- reading --------------------------------------------------------------------------------

namespace {

// A hand-written reader: the general JSON library keeps the last of duplicated keys, accepts a
// byte-order mark and turns 1.0 into an integer, all of which the manifest must refuse.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view s) : s_(s) {}

  // Good for one call: the cursor and seen_ are not reset, and h_ is moved out. Text left after
  // the closing bracket refuses the manifest.
  std::optional<Header> read() {
    skip_ws();
    if (eof()) return std::nullopt;
    bool ok = false;
    if (s_[pos_] == '{') {
      ok = read_object();
    } else if (s_[pos_] == '[') {
      ok = read_array();
    }
    if (!ok) return std::nullopt;
    skip_ws();
    if (!eof()) return std::nullopt;
    return std::move(h_);
  }

 private:
  enum Kind { kU32, kU64, kText, kOptText };
  // Only kOptText is ever tested, to let a key be missing; how a value is parsed is decided by the
  // switch in read_field, so change both together.
  struct Field {
    const char* key;
    Kind kind;
  };
  // The position in this table is also the bit number in seen_, the case number in read_field and
  // the element's place in the array form. Reordering or adding a field must keep all of them, and
  // the literal 12 in the loops, in step.
  static constexpr Field kFields[12] = {
      {"version", kU32},  {"createdAt", kText}, {"appVersion", kText}, {"storeName", kOptText},
      {"kdfM", kU32},     {"kdfT", kU32},       {"kdfP", kU32},        {"salt", kText},
      {"nonce", kText},   {"wrappedKey", kText}, {"dbSha256", kText},  {"dbBytes", kU64},
  };

  bool eof() const { return pos_ >= s_.size(); }
  // False at the end of the input, so callers can test for a character without a bounds check of
  // their own.
  bool at(char c) const { return !eof() && s_[pos_] == c; }

  void skip_ws() {
    while (!eof()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool expect(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }

  // Keys may come in any order and unknown ones are checked and dropped. Required fields are
  // verified once the object has closed, so {} parses but is then refused.
  bool read_object() {
    ++pos_;  // '{'
    skip_ws();
    if (at('}')) {
      ++pos_;
    } else {
      for (;;) {
        std::string key;
        if (!read_string(&key)) return false;
        skip_ws();
        if (!expect(':')) return false;
        skip_ws();
        int index = -1;
        for (int i = 0; i < 12; ++i) {
          if (key == kFields[i].key) index = i;
        }
        if (index >= 0) {
          if (seen_ & (1u << index)) return false;
          seen_ |= 1u << index;
          if (!read_field(index)) return false;
        } else if (!skip_value()) {
          return false;
        }
        skip_ws();
        if (at(',')) {
          ++pos_;
          // The loop now demands another key, which is how a trailing comma before "}" is refused.
          skip_ws();
          continue;
        }
        if (!expect('}')) return false;
        break;
      }
    }
    for (int i = 0; i < 12; ++i) {
      if (kFields[i].kind != kOptText && !(seen_ & (1u << i))) return false;
    }
    return true;
  }

  // Values stand in table order without names, so an absent storeName has to be given as null. A
  // missing or thirteenth element fails on the expected "," or "]".
  bool read_array() {
    ++pos_;  // '['
    skip_ws();
    for (int i = 0; i < 12; ++i) {
      if (i > 0) {
        if (!expect(',')) return false;
        skip_ws();
      }
      if (!read_field(i)) return false;
      skip_ws();
    }
    return expect(']');
  }

  // A failure may leave h_ partly filled; that does no harm because read() then returns nothing.
  bool read_field(int index) {
    switch (index) {
      case 0: return read_u32(h_.version);
      case 1: return read_string(&h_.createdAt);
      case 2: return read_string(&h_.appVersion);
      case 3:
        if (at('n')) {
          h_.storeName.reset();
          return read_literal("null");
        } else {
          std::string v;
          if (!read_string(&v)) return false;
          h_.storeName = std::move(v);
          return true;
        }
      case 4: return read_u32(h_.kdfM);
      case 5: return read_u32(h_.kdfT);
      case 6: return read_u32(h_.kdfP);
      case 7: return read_string(&h_.salt);
      case 8: return read_string(&h_.nonce);
      case 9: return read_string(&h_.wrappedKey);
      case 10: return read_string(&h_.dbSha256);
      case 11: return read_unsigned(h_.dbBytes, UINT64_MAX);
    }
    return false;
  }

  bool read_u32(uint32_t& out) {
    uint64_t v = 0;
    if (!read_unsigned(v, UINT32_MAX)) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }

  // Plain non-negative integer only: no sign, fraction, exponent or leading zero.
  bool read_unsigned(uint64_t& out, uint64_t max) {
    if (eof() || s_[pos_] < '0' || s_[pos_] > '9') return false;
    // A lone 0 passes, 07 does not.
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
      return false;
    }
    uint64_t v = 0;
    while (!eof() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      const uint64_t d = uint64_t(s_[pos_] - '0');
      // Tested before multiplying, so v * 10 + d can neither wrap nor pass max. With max
      // 4294967295 and v 429496729, a next digit 5 gives the limit 429496729 and passes; 6 gives
      // 429496728 and is refused.
      if (v > (max - d) / 10) return false;
      v = v * 10 + d;
      ++pos_;
    }
    if (at('.') || at('e') || at('E')) return false;
    out = v;
    return true;
  }

  // What follows the word is not examined: "nullx" matches here and fails when the caller looks
  // for a comma or bracket.
  bool read_literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_value(s_[pos_ + i]);
      if (d < 0) return false;
      v = (v << 4) | uint32_t(d);
    }
    pos_ += 4;
    out = v;
    return true;
  }

  // With `out` null the string is only checked (values of unknown keys), so an unpaired
  // surrogate escape, which is valid JSON but not text, is let through there.
  bool read_string(std::string* out) {
    // Text is appended without clearing *out first, so it must start empty. Refusing duplicate
    // keys keeps this true for the fields of h_.
    if (!expect('"')) return false;
    for (;;) {
      if (eof()) return false;
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (eof()) return false;
        const char e = s_[pos_++];
        char plain = 0;
        switch (e) {
          case '"': plain = '"'; break;
          case '\\': plain = '\\'; break;
          case '/': plain = '/'; break;
          case 'b': plain = '\b'; break;
          case 'f': plain = '\f'; break;
          case 'n': plain = '\n'; break;
          case 'r': plain = '\r'; break;
          case 't': plain = '\t'; break;
          case 'u': {
            uint32_t cp = 0;
            if (!read_hex4(cp)) return false;
            if (!out) continue;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              uint32_t low = 0;
              if (!read_literal("\\u") || !read_hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8_append(*out, static_cast<char32_t>(cp));
            continue;
          }
          default: return false;
        }
        if (out) out->push_back(plain);
        continue;
      }
      // Marks where the character begins, so that its original bytes are copied whole once pos_
      // has moved past it.
      const size_t start = pos_;
      if (c < 0x80) {
        ++pos_;
      } else if (!utf8_next(s_, pos_)) {
        return false;
      }
      if (out) out->append(s_.substr(start, pos_ - start));
    }
  }

  // Checks the form only, so size is no limit and 1e999 passes. For 01 it stops after the 0, and
  // the caller then refuses the 1.
  bool skip_number() {
    if (at('-')) ++pos_;
    auto digits = [&] {
      size_t start = pos_;
      while (!eof() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - start;
    };
    if (at('0')) {
      ++pos_;
    } else if (digits() == 0) {
      return false;
    }
    if (at('.')) {
      ++pos_;
      if (digits() == 0) return false;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (digits() == 0) return false;
    }
    return true;
  }

  bool skip_scalar() {
    if (eof()) return false;
    switch (s_[pos_]) {
      case '"': return read_string(nullptr);
      case 't': return read_literal("true");
      case 'f': return read_literal("false");
      case 'n': return read_literal("null");
      default: return skip_number();
    }
  }

  // Any well-formed value, nested to any depth. Iterative, so a deeply nested value cannot
  // exhaust the stack of the thread that reads it.
  bool skip_value() {
    // Holds the opening bracket of each container not yet closed. For [1,{"a":2}] it grows to "["
    // and "{" while 2 is read, then the two closing brackets empty it and the value is done.
    std::vector<char> open;
    for (;;) {
      skip_ws();
      bool closed_empty = false;
      if (at('{') || at('[')) {
        const char c = s_[pos_++];
        skip_ws();
        if (at(c == '{' ? '}' : ']')) {
          ++pos_;
          closed_empty = true;
        } else {
          open.push_back(c);
          if (c == '{' && !read_key()) return false;
          continue;
        }
      }
      if (!closed_empty && !skip_scalar()) return false;
      // A value has ended: close containers or move on to the next element.
      for (;;) {
        // Must come before the comma test: once nothing is open, a comma belongs to the object
        // read_object is reading.
        if (open.empty()) return true;
        skip_ws();
        const char top = open.back();
        if (at(',')) {
          ++pos_;
          // In an object a key has to follow the comma. In an array the outer loop wants a value
          // next, so [1,] fails there.
          if (top == '{' && !(skip_ws(), read_key())) return false;
          break;
        }
        if (!expect(top == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  bool read_key() {
    if (!read_string(nullptr)) return false;
    skip_ws();
    return expect(':');
  }

  // Only a view: the caller's bytes must stay alive until read() has returned.
  std::string_view s_;
  size_t pos_ = 0;
  uint32_t seen_ = 0;
  Header h_;
};

// Reads exactly `len` bytes; false on a short file or a read error.
bool read_exact(int fd, uint8_t* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::read(fd, out + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early. Since the descriptor is non-blocking, a pipe with nothing
    // to read also ends here instead of waiting.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Closes the descriptor on every return path. Keep it a single local, as a copy would close the
// same number twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<Header> decode_header(std::string_view bytes) { return ManifestReader(bytes).read(); }

std::string os_error_text(int code) { return std::error_code(code, std::system_category()).message(); }

Result<Header> read_backup_header(const std::string& path) {
  const std::string native = page_path(path);
  if (native.find('\0') != std::string::npos) {
    return err(std::string("Cannot open the backup file: ") + kNulInPath);
  }
  Fd f;
  // Non-blocking, so a named pipe that happens to carry a backup name cannot hang a listing.
  f.fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f.fd < 0) return err("Cannot open the backup file: " + os_error_text(errno));
  struct stat st {};
  // Opening a folder for reading succeeds, and only the read would fail, which would be reported
  // as a corrupt backup instead of the real reason.
  if (::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    return err("Cannot open the backup file: " + os_error_text(EISDIR));
  }
  uint8_t pre[kBackupPreambleLen];
  if (!read_exact(f.fd, pre, sizeof pre)) return err(kBackupCorrupt);
  if (std::memcmp(pre, kBackupMagic, kBackupMagicLen) != 0) return err(kBackupCorrupt);
  // Widened before shifting, because a byte of 0x80 or more moved up 24 bits does not fit a signed
  // int. Bytes 00 00 01 40 give 256 + 64 = 320.
  const uint32_t len = (uint32_t(pre[8]) << 24) | (uint32_t(pre[9]) << 16) |
                       (uint32_t(pre[10]) << 8) | uint32_t(pre[11]);
  // Checked before the buffer is allocated, so a damaged length cannot ask for more than
  // kMaxManifestLen bytes.
  if (len == 0 || len > kMaxManifestLen) return err(kBackupCorrupt);
  std::string manifest(len, '\0');
  if (!read_exact(f.fd, reinterpret_cast<uint8_t*>(manifest.data()), len)) return err(kBackupCorrupt);
  auto h = decode_header(manifest);
  if (!h) return err(kBackupCorrupt);
  // Comes after decoding, so a manifest of another version gets this message only if it still has
  // the required fields; otherwise it counts as corrupt.
  if (h->version != 1) return err(kBackupNewer);
  return std::move(*h);
}

// Gives 8 + 32 = 40 bytes, with the raw digest and not its hex text. Restore passes the digest it
// computed itself, so a different snapshot makes the unwrap fail.
Bytes backup_aad(const std::array<uint8_t, 32>& digest) {
  Bytes aad(kBackupMagicLen + digest.size());
  std::memcpy(aad.data(), kBackupMagic, kBackupMagicLen);
  std::memcpy(aad.data() + kBackupMagicLen, digest.data(), digest.size());
  return aad;
}

std::pair<std::string, std::string> backup_timestamps() {
  // Fractions are dropped here because the standard leaves it open whether to_time_t rounds or
  // truncates.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[32];
  char created[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return {stamp, created};
}

// Expects a bare file name, as separators are not looked for. Nothing is required between the two
// parts, so the shortest match has 13 + 4 = 17 characters.
bool is_backup_file_name(std::string_view name) {
  static constexpr std::string_view kPrefix = "vorna-backup-";
  static constexpr std::string_view kSuffix = ".vbk";
  return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

// Byte-wise replacement cannot damage UTF-8, whose multi-byte sequences contain no ASCII bytes. A
// NUL is kept, so callers must look for one before using the C file calls.
std::string page_path(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Accepts either separator, so it works before or after page_path. A drive path such as C:\x is
// not full here.
bool is_full_page_path(std::string_view text) {
  return !text.empty() && (text.front() == '/' || text.front() == '\\');
}

// Only "/" counts as an ending separator, so dir should have been through page_path: "/a" and "b"
// give "/a/b", "/" and "b" give "/b".
std::string join_page_path(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The future is valid only if start() got a thread and take() has not collected the key. get()
// waits for that thread, so whatever derive_ refers to must be declared before this object, as
// backup_restore_body does.
EarlyKey::~EarlyKey() {
  if (!early_.valid()) return;
  // get() rethrows what the derivation threw, and an exception leaving a destructor would end the
  // program.
  try {
    auto k = early_.get();
    if (k) secure_wipe(k->data(), k->size());
  } catch (...) {
  }
}

// launch::async forces a real thread, where the default policy might put the work off until get().
// Call it at most once, since a second future would displace the first key without wiping it.
void EarlyKey::start() {
  try {
    early_ = std::async(std::launch::async, derive_);
  } catch (const std::system_error&) {
    // No thread to spare: take() derives in the caller instead.
  }
}

// get() empties the future, so the destructor will not touch a key handed out here and wiping it
// falls to the caller. An error from the early run is returned, not retried.
Result<Key32> EarlyKey::take() { return early_.valid() ? early_.get() : derive_(); }

}  // namespace vorna
