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
  whole,        // whole pages; with a key, its first and last pages read (or the last lies in the log)
  absent,       // missing, empty or unreadable: left to the opening to word
  plain,        // a plain database, not encrypted
  cut,          // not a whole number of pages
  spoilt_end,   // the first page reads with the key and the last does not
  key_refused,  // the first page does not read with the key: another key, or a spoilt first page
};

inline bool damaged(StoreFile f) { return f == StoreFile::cut || f == StoreFile::spoilt_end; }

// Looks at the file's size, its first page and its last page only, so it costs the same for a
// store of any size. `key`: the store's key as 64 hex characters, or empty to look at the size
// alone. Reads only; never writes into the file or its side files.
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
