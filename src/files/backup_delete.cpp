#include <unistd.h>

#include <cerrno>

#include "backup/backup.h"
#include "lib/run_blocking.h"
#include "files/files.h"

namespace vorna {

namespace {

// The last real component of a path split at both separators; empty when there is none or it
// is "..", which names no file of its own.
std::string_view final_component(std::string_view path) {
  std::string_view last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  return last == ".." ? std::string_view{} : last;
}

}  // namespace

Status backup_delete_body(const std::string& path) {
  // The name alone decides, so nothing but a backup file can ever be removed through here.
  if (!is_backup_file_name(final_component(path))) {
    return err("Only Vorna backup files can be deleted here");
  }
  if (!is_full_page_path(path)) return err(kBackupFileNotFull);
  const std::string native = page_path(path);
  if (native.find('\0') != std::string::npos) {
    return err(std::string("Could not delete the old backup: ") + kNulInPath);
  }
  if (::unlink(native.c_str()) != 0 && errno != ENOENT) {
    return err("Could not delete the old backup: " + os_error_text(errno));
  }
  return {};
}

void add_backup_delete_command(CommandTable& t) {
  t.task("backup_delete", [](Invocation& in) -> Result<Json> {
    std::string path = in.args.text("path");
    return run_blocking([&]() -> Result<Json> {
      auto done = backup_delete_body(path);
      if (!done) return done.take_error();
      return Json(nullptr);
    });
  });
}

}  // namespace vorna
