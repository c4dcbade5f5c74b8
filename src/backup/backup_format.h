#pragma once
// The backup file: a fixed preamble, the JSON manifest and the database snapshot.
//
//   "VORNABK1" | manifest length (u32, big-endian) | manifest | snapshot
#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/crypto.h"
#include "util/encoding.h"
#include "util/result.h"

namespace vorna {

inline constexpr char kBackupMagic[] = "VORNABK1";
inline constexpr size_t kBackupMagicLen = 8;
inline constexpr size_t kBackupPreambleLen = 12;
inline constexpr uint32_t kMaxManifestLen = 65536;

inline constexpr char kBackupCorrupt[] = "Backup file is corrupt or not a Vorna backup";
inline constexpr char kBackupNewer[] = "This backup was made by a newer version of Vorna Desktop";

// The manifest record. Members are in the order they are written.
struct Header {
  uint32_t version = 0;
  std::string createdAt;
  std::string appVersion;
  std::optional<std::string> storeName;
  uint32_t kdfM = 0;
  uint32_t kdfT = 0;
  uint32_t kdfP = 0;
  std::string salt;
  std::string nonce;
  std::string wrappedKey;
  std::string dbSha256;
  uint64_t dbBytes = 0;

  bool operator==(const Header&) const = default;
};

// Compact JSON, keys in declared order, `storeName` left out when absent.
std::string encode_header(const Header& h);

// Strict reader: exactly one object (or twelve-element array) with only JSON white space around
// it; duplicated known keys, wrong types and out-of-range integers are refused.
std::optional<Header> decode_header(std::string_view bytes);

// Reads the preamble and manifest only; the file is closed again before returning.
Result<Header> read_backup_header(const std::string& path);

// "VORNABK1" followed by the snapshot's raw SHA-256: binds the wrapped key to its snapshot.
Bytes backup_aad(const std::array<uint8_t, 32>& digest);

// One clock reading: the file-name stamp ("%Y%m%d-%H%M%S") and createdAt (RFC 3339, "Z").
std::pair<std::string, std::string> backup_timestamps();

// Name test shared by listing and deleting: "vorna-backup-" ... ".vbk", byte for byte.
bool is_backup_file_name(std::string_view name);

// Paths from the page follow the Windows rules the front end was written for: "\" separates
// components like "/". The returned text is what the file system is asked for.
std::string page_path(std::string_view text);
// `dir` joined with a file name: no separator after an empty folder or one that already ends in
// a separator.
std::string join_page_path(const std::string& dir, std::string_view name);

// Backup folders and files come from the folder and file pickers, which give full paths. A relative
// or empty one would be taken below whatever folder the process happens to run in.
bool is_full_page_path(std::string_view text);
inline constexpr char kBackupFolderNotFull[] = "Backup folder must be an absolute path";
inline constexpr char kBackupFileNotFull[] = "Backup file path must be absolute";

// The C file interface would cut a name at a NUL byte and act on another file.
inline constexpr char kNulInPath[] = "file name contains an unexpected NUL character";

// The operating system's text for an errno value.
std::string os_error_text(int code);

// Derives the key-encryption key on a thread of its own while the caller reads or copies the
// database. Falls back to deriving in the caller when no thread can be had; a key that nobody
// took is waited for and wiped, so it never outlives the command.
class EarlyKey {
 public:
  explicit EarlyKey(std::function<Result<Key32>()> derive) : derive_(std::move(derive)) {}
  EarlyKey(const EarlyKey&) = delete;
  EarlyKey& operator=(const EarlyKey&) = delete;
  ~EarlyKey();

  void start();
  // The derived key: the early one when it was started, else derived now.
  Result<Key32> take();

 private:
  std::function<Result<Key32>()> derive_;
  std::future<Result<Key32>> early_;
};

}  // namespace vorna
