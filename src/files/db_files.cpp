/*
 * Answers whether a database file is there, renames one, and deletes copies set aside by a
 * restore, each as a command that runs its file work through run_blocking. Names from the page go
 * through resolve_db_path before any file is touched, and the database at the affected path is
 * passed to close_if_open_at before its files move or go. The small helpers return 0 or an errno,
 * which the larger steps turn into messages. A database is handled together with its SQLite side
 * files, since SQLite finds those by the database's own name.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/run_blocking.h"
#include "db/db.h"
#include "files/files.h"
#include "util/text.h"

namespace vorna {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSideSuffixes[] = {"-wal", "-shm", "-journal"};
constexpr const char* kReplacedEnding = ".replaced";

// The system calls below read names up to the first NUL byte; a name holding one would reach a
// different file, so it is treated as naming nothing.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }
// Stands in for errno when a name holds a NUL, so callers report it like any refusal by the
// system.
constexpr int kNulErrno = EINVAL;

std::string system_text(int e) { return std::generic_category().message(e); }

// Appends to the raw text, since joining with "/" would add a separator: "shop.db" and "-wal" give
// "shop.db-wal".
fs::path with_suffix(const fs::path& p, const char* suffix) {
  return fs::path(p.native() + suffix);
}

// Whether anything exists at the path, following links; any failure to tell counts as no.
bool exists_at(const fs::path& p) {
  if (has_nul(p)) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// 1 when something is there, 0 when the system says nothing is, -1 when it could not tell.
int probe_at(const fs::path& p) {
  if (has_nul(p)) return -1;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return 1;
  // Other failures, such as a folder that may not be searched, stay -1 so they are not mistaken
  // for a free name.
  return errno == ENOENT ? 0 : -1;
}

// Returns 0 or the errno of the failure.
int remove_file(const fs::path& p) {
  if (has_nul(p)) return kNulErrno;
  return ::unlink(p.c_str()) == 0 ? 0 : errno;
}

// Never replaces an existing target, even one created after the caller looked.
int move_no_replace(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return kNulErrno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  // Only these two can mean that the flag or the call is unsupported; the rest, such as EEXIST,
  // are real refusals and must not reach the fallback.
  if (e != EINVAL && e != ENOSYS) return e;
  // File systems without the no-replace flag: a hard link also refuses an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // Both names now lead to the same file. If the old one cannot go, the new one is taken back, and
  // the first errno is kept because the second unlink may overwrite it.
  if (::unlink(from.c_str()) != 0) {
    const int u = errno;
    ::unlink(to.c_str());
    return u;
  }
  return 0;
}

// Unlike move_no_replace, this replaces whatever stands at the target.
int move_side_file(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return kNulErrno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Status create_parent(const fs::path& p) {
  const fs::path parent = containing_folder(p);
  if (parent.empty()) return {};
  const std::string shown = clipped(path_text(parent));
  if (has_nul(parent)) return err("Cannot create " + shown + ": " + system_text(kNulErrno));
  std::error_code ec;
  fs::create_directories(parent, ec);
  // Catches a parent path that exists but is no folder; the second test of ec keeps a failed look
  // from being reported as that.
  if (!ec && !fs::is_directory(parent, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return err("Cannot create " + shown + ": " + ec.message());
  return {};
}

// Only a name that does not resolve is an error; a file that cannot be looked at answers false.
Result<bool> file_exists(const fs::path& data_dir, const std::string& name) {
  auto path = resolve_db_path(data_dir, name);
  if (!path) return path.take_error();
  return exists_at(*path);
}

Status rename_db_file(const DbState& state, const fs::path& data_dir, const std::string& from_name,
                      const std::string& to_name) {
  auto from = resolve_db_path(data_dir, from_name);
  if (!from) return from.take_error();
  auto to = resolve_db_path(data_dir, to_name);
  if (!to) return to.take_error();

  if (!exists_at(*from)) return err("The database file was not found");
  // An early answer with a clear message. An unknown result (-1) goes on, because move_no_replace
  // still refuses an existing target.
  if (probe_at(*to) == 1) return err("A database with the new name already exists");

  // Must come before the move: SQLite does not support renaming a database file while a connection
  // has it open.
  close_if_open_at(state, *from);
  if (auto s = create_parent(*to); !s) return s;
  // Stale side files under the new name would be read as part of the moved database.
  for (const char* suffix : kSideSuffixes) (void)remove_file(with_suffix(*to, suffix));

  if (int e = move_no_replace(*from, *to); e != 0) {
    return err("Could not rename the database file: " + system_text(e));
  }
  // Commits may still be only in the "-wal" file, and SQLite looks for it under the new name.
  for (const char* suffix : kSideSuffixes) {
    const fs::path side = with_suffix(*from, suffix);
    if (exists_at(side)) (void)move_side_file(side, with_suffix(*to, suffix));
  }
  return {};
}

// The size test comes first because the subtraction would wrap on a shorter name. For
// "shop.db.replaced", 16 - 9 compares from position 7.
bool ends_with_replaced(const std::string& name) {
  const size_t n = std::strlen(kReplacedEnding);
  return name.size() >= n && name.compare(name.size() - n, n, kReplacedEnding) == 0;
}

// The ending is checked before anything is closed or removed, so a live store's ordinary name is
// turned away untouched.
Status delete_replaced(const DbState& state, const fs::path& data_dir, const std::string& name) {
  if (!ends_with_replaced(name)) {
    return err("Only files set aside by a restore can be deleted here");
  }
  auto path = resolve_db_path(data_dir, name);
  if (!path) return path.take_error();
  close_if_open_at(state, *path);

  std::vector<fs::path> targets{*path};
  for (const char* suffix : kSideSuffixes) targets.push_back(with_suffix(*path, suffix));
  for (const auto& target : targets) {
    const int e = remove_file(target);
    // A file already gone counts as deleted, so a call that stopped partway can be repeated.
    if (e != 0 && e != ENOENT) return err("Could not delete the old copy: " + system_text(e));
  }
  return {};
}

}  // namespace

void add_db_file_commands(CommandTable& t) {
  t.task("db_file_exists", [](Invocation& in) -> Result<Json> {
    const std::string name = in.args.text("name");
    auto dir = resolve_data_dir(*in.ctx.app);
    if (!dir) return dir.take_error();
    return run_blocking([&]() -> Result<Json> {
      auto found = file_exists(*dir, name);
      if (!found) return found.take_error();
      return Json(*found);
    });
  });

  t.task("db_rename_file", [](Invocation& in) -> Result<Json> {
    const std::string from = in.args.text("from");
    const std::string to = in.args.text("to");
    auto dir = resolve_data_dir(*in.ctx.app);
    if (!dir) return dir.take_error();
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> {
      if (auto s = rename_db_file(state, *dir, from, to); !s) return s.take_error();
      return Json(nullptr);
    });
  });

  t.task("db_delete_replaced", [](Invocation& in) -> Result<Json> {
    const std::string name = in.args.text("name");
    auto dir = resolve_data_dir(*in.ctx.app);
    if (!dir) return dir.take_error();
    DbState state = in.ctx.db;
    return run_blocking([&]() -> Result<Json> {
      if (auto s = delete_replaced(state, *dir, name); !s) return s.take_error();
      return Json(nullptr);
    });
  });
}

}  // namespace vorna
