/*
 * Scans a folder for backups, reads the summary of a single one, and registers the backup commands
 * that the page calls. Each command takes its arguments out of the invocation first, then hands a
 * body to run_blocking, so file and database work stays off the calling thread. The bodies answer
 * with a Result, whose error is passed on unchanged and whose value becomes JSON through the
 * to_json overloads.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "backup/backup.h"
#include "lib/run_blocking.h"
#include "lib/dispatcher.h"
#include "util/text.h"

namespace vorna {

// A folder that does not exist gives an empty list, while one that cannot be opened is an error.
// Files that cannot be read as backups are left out and do not fail the listing.
Result<std::vector<BackupListEntry>> backup_list_body(const std::string& dir) {
  if (!is_full_page_path(dir)) return err(kBackupFolderNotFull);
  const std::string folder = page_path(dir);
  std::vector<BackupListEntry> out;
  // opendir takes a C string and would stop at the NUL, listing a different, shorter path.
  if (folder.find('\0') != std::string::npos) {
    return err("Cannot read " + clipped(dir) + ": " + kNulInPath);
  }
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    // Saved at once, since building the message could overwrite errno.
    const int e = errno;
    if (e == ENOENT) return out;
    return err("Cannot read " + clipped(dir) + ": " + os_error_text(e));
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    // A failing listing cannot be asked for the entry after the fault, so the scan ends there.
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!is_valid_utf8(name) || !is_backup_file_name(name)) continue;
    const std::string path = join_page_path(folder, name);
    auto h = read_backup_header(path);
    if (!h) continue;
    struct stat st {};
    // The file may have gone since its header was read. The size is that of the whole file,
    // manifest included, as backup_create reports it.
    if (::stat(path.c_str(), &st) != 0) continue;
    out.push_back(BackupListEntry{path, h->createdAt, uint64_t(st.st_size)});
  }
  ::closedir(d);
  // std::string compares as unsigned bytes, which is the order the page relies on.
  std::stable_sort(out.begin(), out.end(), [](const BackupListEntry& a, const BackupListEntry& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    // Equal createdAt texts fall back to the path, also descending: "-2.vbk" comes before
    // "-1.vbk", and the unnumbered ".vbk" before both, as '.' sorts above '-'.
    return a.path > b.path;
  });
  return out;
}

// Needs no passphrase, so a good answer does not show that the backup can be restored with a given
// one.
Result<BackupSummary> backup_inspect_body(const std::string& path) {
  if (!is_full_page_path(path)) return err(kBackupFileNotFull);
  auto h = read_backup_header(path);
  if (!h) return h.take_error();
  return BackupSummary{h->createdAt, h->appVersion, h->storeName};
}

Json to_json(const CreatedBackup& c) {
  Json j = Json::object();
  j["path"] = c.path;
  j["bytes"] = c.bytes;
  return j;
}

Json to_json(const BackupSummary& s) {
  Json j = Json::object();
  j["createdAt"] = s.createdAt;
  j["appVersion"] = s.appVersion;
  // An absent store name leaves the member out instead of writing null.
  if (s.storeName) j["storeName"] = *s.storeName;
  return j;
}

Json to_json(const std::vector<BackupListEntry>& list) {
  // Starting from an array makes an empty list come out as [] and not null.
  Json arr = Json::array();
  for (const auto& e : list) {
    Json j = Json::object();
    j["path"] = e.path;
    j["createdAt"] = e.createdAt;
    j["bytes"] = e.bytes;
    arr.push_back(std::move(j));
  }
  return arr;
}

void add_backup_commands(CommandTable& t) {
  t.task("backup_create", [](Invocation& in) -> Result<Json> {
    std::string dir = in.args.text("dir");
    std::string passphrase = in.args.text("passphrase");
    std::string name = in.args.text("name");
    std::string key = in.args.text("key");
    std::optional<std::string> store_name = in.args.opt_text("storeName");
    auto data_dir = resolve_data_dir(*in.ctx.app);
    if (!data_dir) return data_dir.take_error();
    // The body captures this frame's locals by reference, so run_blocking must not return before
    // the body has finished.
    return run_blocking([&]() -> Result<Json> {
      auto made = backup_create_body(*data_dir, dir, passphrase, name, key, store_name);
      if (!made) return made.take_error();
      return to_json(*made);
    });
  });

  t.task("backup_restore", [](Invocation& in) -> Result<Json> {
    std::string path = in.args.text("path");
    std::string passphrase = in.args.text("passphrase");
    std::string name = in.args.text("name");
    auto data_dir = resolve_data_dir(*in.ctx.app);
    if (!data_dir) return data_dir.take_error();
    // The closure gets a DbState of its own, moved in below, and does not reach back into the
    // context from the pool thread.
    DbState state = in.ctx.db;
    return run_blocking([&, state = std::move(state)]() -> Result<Json> {
      auto key = backup_restore_body(*data_dir, state, path, passphrase, name);
      if (!key) return key.take_error();
      Json j = Json::object();
      j["key"] = *key;
      return j;
    });
  });

  t.task("backup_list", [](Invocation& in) -> Result<Json> {
    std::string dir = in.args.text("dir");
    return run_blocking([&]() -> Result<Json> {
      auto list = backup_list_body(dir);
      if (!list) return list.take_error();
      return to_json(*list);
    });
  });

  // A folder that cannot take backups is still a successful answer, with the reason in `problem`;
  // only a failure of the check itself becomes an error.
  t.task("backup_folder_check", [](Invocation& in) -> Result<Json> {
    std::string dir = in.args.text("dir");
    return run_blocking([&]() -> Result<Json> {
      auto checked = backup_folder_check_body(dir);
      if (!checked) return checked.take_error();
      return to_json(*checked);
    });
  });

  t.task("backup_inspect", [](Invocation& in) -> Result<Json> {
    std::string path = in.args.text("path");
    return run_blocking([&]() -> Result<Json> {
      auto summary = backup_inspect_body(path);
      if (!summary) return summary.take_error();
      return to_json(*summary);
    });
  });
}

}  // namespace vorna
