#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "backup/backup.h"
#include "util/text.h"

namespace vorna {

namespace {

std::string problem_for(int e) {
  switch (e) {
    case ENOENT:
      return "missing";
    case ENOTDIR:
      return "not_a_folder";
    case EROFS:
      return "read_only";
    case EACCES:
    case EPERM:
      return "denied";
    case ENOSPC:
    case EDQUOT:
      return "full";
    default:
      return "other";
  }
}

FolderCheck refused(int e) { return FolderCheck{problem_for(e), os_error_text(e)}; }

}  // namespace

// The folder's permission bits say little (root passes them, a network or cloud folder may refuse
// anyway), so the only sure test is to make a file there. Its name is random, created exclusively
// and never followed through a link, and begins with "." and ends with ".tmp" so that no listing
// ever takes it for a backup.
FolderCheck probe_folder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return refused(errno);
  if (!S_ISDIR(st.st_mode)) return refused(ENOTDIR);

  std::string name = join_page_path(folder, ".vorna-write-check-XXXXXX.tmp");
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkostemps(buf.data(), 4, O_CLOEXEC);
  if (fd < 0) return refused(errno);
  name.assign(buf.data());
  // A byte written, not only a name made: a full drive often still makes empty files.
  ssize_t wrote;
  do {
    wrote = ::write(fd, "v", 1);
  } while (wrote < 0 && errno == EINTR);
  const int write_error = wrote == 1 ? 0 : (wrote < 0 ? errno : ENOSPC);
  const int close_error = ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  if (::unlink(name.c_str()) != 0) {
    // Backups there could be made but old ones never cleared away.
    return refused(errno);
  }
  if (write_error) return refused(write_error);
  if (close_error) return refused(close_error);
  return {};
}

Result<FolderCheck> backup_folder_check_body(const std::string& dir) {
  if (!is_full_page_path(dir)) return err(kBackupFolderNotFull);
  const std::string folder = page_path(dir);
  if (folder.find('\0') != std::string::npos) return err("Cannot read " + clipped(dir) + ": " + kNulInPath);
  return probe_folder(folder);
}

Json to_json(const FolderCheck& c) {
  Json j = Json::object();
  j["ok"] = c.problem.empty();
  if (!c.problem.empty()) {
    j["problem"] = c.problem;
    j["detail"] = c.detail;
  }
  return j;
}

}  // namespace vorna
