/*
 * Saves contents under a cleaned name in the Downloads folder without replacing a file there. The
 * folder comes from the user-dirs.dirs setting or falls back to one under HOME. save_new_file
 * writes and syncs a dot-named part file, then tries numbered names until a hard link to it
 * succeeds. free_file_name goes through names built the same way but reserves nothing, so its
 * caller must itself refuse to overwrite.
 */
#include "files/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "files/dialogs.h"
#include "files/files.h"
#include "util/encoding.h"

namespace vorna {

namespace fs = std::filesystem;

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file, with "$HOME" expanded.
std::string user_dirs_download(const fs::path& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=";
    // Only a line that begins with the key counts, which passes over comment lines starting with
    // "#"; the first match ends the search.
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // "$HOME" is five characters long, so with home "/home/u" the value "$HOME/Files" becomes
    // "/home/u/Files".
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    return v;
  }
  return {};
}

std::string error_text(int e) { return std::strerror(e); }

// One write may take fewer bytes than asked, so each round drops what was taken and goes on with
// the rest. EINTR means a signal came before any byte went, so the same bytes are tried again.
Status write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(error_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

fs::path downloads_folder() {
  const std::string home = env_text("HOME");
  std::string config = env_text("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME counts as unset.
  if (config.empty() || config.front() != '/') config = home + "/.config";
  const std::string named = user_dirs_download(fs::path(config) / "user-dirs.dirs", home);
  if (!named.empty() && named.front() == '/') return fs::path(named);
  return fs::path(home) / "Downloads";
}

Result<fs::path> save_new_file(const fs::path& folder, std::string_view name, std::string_view contents) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err("Could not write the file: " + ec.message());
  const auto [stem, ext] = download_file_name(name);
  const std::string clean = stem + ext;

  // The bytes go to a private part file first; link() then publishes it only under a name that
  // is free, so an existing file is never replaced and never half written.
  const fs::path part = folder / ("." + clean + ".part");
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err("Could not write the file: " + error_text(errno));
  Status wrote = write_all_fd(fd, contents);
  // Synced before the link below, so the final name does not appear ahead of its bytes being
  // flushed.
  if (wrote && ::fsync(fd) != 0) wrote = err(error_text(errno));
  // The close runs even after a failed write, but the first error is the one kept.
  if (::close(fd) != 0 && wrote) wrote = err(error_text(errno));
  if (!wrote) {
    ::unlink(part.c_str());
    return err("Could not write the file: " + wrote.error());
  }
  for (int i = 0; i < 10000; ++i) {
    // For stem "report" and extension ".csv" the tries are "report.csv", "report (1).csv", "report
    // (2).csv" and so on up to "report (9999).csv".
    const std::string base = i == 0 ? clean : stem + " (" + std::to_string(i) + ")" + ext;
    const fs::path target = folder / base;
    if (::link(part.c_str(), target.c_str()) == 0) {
      ::unlink(part.c_str());
      return target;
    }
    if (errno != EEXIST) {
      // Kept before unlink, which may set errno itself.
      const int e = errno;
      ::unlink(part.c_str());
      return err("Could not write the file: " + error_text(e));
    }
  }
  ::unlink(part.c_str());
  return err("Could not write the file: too many files of that name");
}

fs::path free_file_name(const fs::path& folder, std::string_view name) {
  const auto [stem, ext] = download_file_name(name);
  const std::string clean = stem + ext;
  for (int i = 0;; ++i) {
    const fs::path p = folder / (i == 0 ? clean : stem + " (" + std::to_string(i) + ")" + ext);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as a taken name.
    if (!fs::exists(fs::symlink_status(p, ec)) || i >= 10000) return p;
  }
}

void add_downloads_command(CommandTable& t) {
  t.task("save_to_downloads", [](Invocation& in) -> Result<Json> {
    const std::string name = in.args.text("name");
    // A picture's bytes come as base64: a JSON string carries text only.
    std::string contents;
    // An absent or null contentsBase64 falls through to contents, which is then required.
    if (const auto encoded = in.args.opt_text("contentsBase64")) {
      const auto bytes = base64_decode_strict(*encoded);
      if (!bytes) return err(std::string("Could not write the file: its contents are not valid base64"));
      contents.assign(bytes->begin(), bytes->end());
    } else {
      contents = in.args.text("contents");
    }
    auto saved = save_new_file(downloads_folder(), name, contents);
    if (!saved) return saved.take_error();
    return Json(path_text(*saved));
  });
}

}  // namespace vorna
