#pragma once
// Whether a store file is whole, told from its own bytes before anything opens it for writing, and
// the longer check of every page in use, for moments when nobody waits on it.
#include <filesystem>
#include <string>

#include "util/result.h"

struct sqlite3;

namespace vorna {

// What the program says of a store file that is cut short, or whose pages do not read with the
// key that opens its first page.
inline constexpr char kStoreDamaged[] = "The store file is damaged";

enum class StoreFile {
  whole,        // every page the store needs is in the file or its log; with a key, its first and
                // last pages read
  absent,       // missing, empty or unreadable: left to the opening to word
  plain,        // a plain database, not encrypted
  cut,          // a page the store needs is neither whole in the file nor held by the log
  spoilt_end,   // the first page reads with the key and the last does not
  key_refused,  // the first page does not read with the key: another key, or a spoilt first page
  log_spoilt,   // the log lost commits it once held: a frame spoilt with its round going on behind
                // it, a log shorter than its index says, or a header that no longer reads
};

inline bool damaged(StoreFile f) {
  return f == StoreFile::cut || f == StoreFile::spoilt_end || f == StoreFile::log_spoilt;
}

// Looks at the file's size, its first page and its last page, and reads its write-ahead log
// through, as the database would make the store out of the two after a crash. It must run before
// anything opens the store: an opening and closing takes what the log holds into the file and
// removes the log, and any write overwrites the frames behind a spoilt one. `key`: the store's key
// as 64 hex characters, or empty to look at the sizes and the log alone. Reads only; never writes
// into the file or its side files.
StoreFile inspect_store_file(const std::filesystem::path& file, const std::string& key);

// Reads every page of the store in use and checks how they hang together: what a spoilt page in
// the middle of the file shows up in. Slow on a large store; run it on a connection nothing else
// waits for, and one whose statements are not fenced. An error: the check could not run (the
// store busy, say), which says nothing of the file.
struct PageCheck {
  bool whole = true;
  std::string found;  // what the database found wrong, when it is not whole
};
Result<PageCheck> check_store_pages(sqlite3* db);

}  // namespace vorna
