#include "files/dialogs.h"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <cerrno>
#include <system_error>

#include "lib/run_blocking.h"
#include "files/files.h"
#include "util/text.h"

namespace vorna {

namespace {

namespace fs = std::filesystem;

std::string system_text(int e) { return std::generic_category().message(e); }

bool keeps(char32_t c) {
  if (c == U' ' || c == U'-' || c == U'.' || c == U'_') return true;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(u)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const char* kNotAPath = "Could not use the chosen location: URL is not a valid path";

// The extension of the last component as the platform sees it: none for a name that only starts
// with a dot, and none for "." or "..".
std::optional<std::string_view> extension_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(system_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Answers null when the dialog was cancelled, else the chosen location as text.
Result<Json> answer_path(const std::optional<DialogAnswer>& answer) {
  if (!answer) return Json(nullptr);
  auto local = dialog_path_to_local(*answer);
  if (!local) return local.take_error();
  return Json(path_text(*local));
}

// `name` with each character a file name cannot carry made "-"; with `one_per_run`, a run of them
// makes one "-".
std::string replace_unkept(std::string_view name, bool one_per_run) {
  std::string out;
  out.reserve(name.size());
  bool in_run = false;
  size_t pos = 0;
  while (pos < name.size()) {
    const size_t start = pos;
    auto c = utf8_next(name, pos);
    if (c && keeps(*c)) {
      out.append(name.substr(start, pos - start));
      in_run = false;
    } else if (!(one_per_run && in_run)) {
      out.push_back('-');
      in_run = true;
    }
  }
  return out;
}

}  // namespace

std::string sanitize_file_name(std::string_view name) { return replace_unkept(name, false); }

std::string suggested_file_name(std::string_view name) {
  const std::string clean = sanitize_file_name(name);
  std::string_view s = trim_unicode_space(clean);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  if (s.empty()) return "export";
  return std::string(s);
}

namespace {

constexpr size_t kDownloadNameBytes = 200;
// The end of a cut name that stays: enough for what the program puts after the name it was given
// (" barcode", a date).
constexpr size_t kDownloadTailBytes = 40;
constexpr std::string_view kCut = "\u2026";

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `bytes` bytes of `s`, shortened to end on a whole character.
std::string_view utf8_head(std::string_view s, size_t bytes) {
  if (s.size() <= bytes) return s;
  while (bytes > 0 && utf8_continuation(s[bytes])) --bytes;
  return s.substr(0, bytes);
}

// The last `bytes` bytes of `s` or fewer, starting on a whole character.
std::string_view utf8_tail(std::string_view s, size_t bytes) {
  if (s.size() <= bytes) return s;
  size_t from = s.size() - bytes;
  while (from < s.size() && utf8_continuation(s[from])) ++from;
  return s.substr(from);
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Blanks, "-" and leading dots off both ends, until none is left there.
std::string_view trim_download_stem(std::string_view s) {
  for (;;) {
    const size_t before = s.size();
    s = trim_unicode_space(s);
    while (!s.empty() && (s.front() == '-' || s.front() == '.')) s.remove_prefix(1);
    while (!s.empty() && s.back() == '-') s.remove_suffix(1);
    if (s.size() == before) return s;
  }
}

}  // namespace

DownloadName download_file_name(std::string_view name) {
  DownloadName out;
  // Only a short run of plain letters and digits after the last dot is an extension: in
  // "Coke 50.5cl barcode" the dot is part of the name.
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 10) {
    bool plain = true;
    for (char c : name.substr(dot + 1)) plain = plain && ascii_alnum(c);
    if (plain) {
      out.ext = std::string(name.substr(dot));
      name = name.substr(0, dot);
    }
  }
  const std::string clean = replace_unkept(name, true);
  std::string_view stem = trim_download_stem(clean);
  if (stem.empty()) stem = "export";
  const size_t room = kDownloadNameBytes - out.ext.size();
  if (stem.size() <= room) {
    out.stem = std::string(stem);
    return out;
  }
  const std::string_view tail = utf8_tail(stem, kDownloadTailBytes);
  const std::string_view head = trim_unicode_space(utf8_head(stem, room - tail.size() - kCut.size()));
  out.stem = std::string(head) + std::string(kCut) + std::string(tail);
  return out;
}

Result<fs::path> dialog_path_to_local(const DialogAnswer& answer) {
  if (answer.kind == DialogAnswer::Kind::Path) return fs::path(answer.value);

  std::string_view url = answer.value;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || !equals_ascii_nocase(url.substr(0, colon), "file")) {
    return err(kNotAPath);
  }
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    // A file on another computer has no path here: this system has no network path form.
    if (!host.empty() && !equals_ascii_nocase(host, "localhost")) return err(kNotAPath);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (rest.empty() || rest.front() != '/') return err(kNotAPath);

  std::string decoded;
  decoded.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int hi = hex_value(rest[i + 1]);
      const int lo = hex_value(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    decoded.push_back(rest[i]);
  }
  // A NUL would cut the name short at every system call and reach a different file.
  if (decoded.find('\0') != std::string::npos) return err(kNotAPath);
  return fs::path(decoded);
}

fs::path ensure_extension(const fs::path& path, std::string_view extension) {
  if (extension.empty()) return path;
  auto own = extension_of(path.native());
  if (own && equals_ascii_nocase(*own, extension)) return path;
  return fs::path(path.native() + "." + std::string(extension));
}

Status write_file_atomic(const fs::path& path, std::string_view contents) {
  const std::string target = path.native();
  const std::string part = target + ".part";
  if (target.find('\0') != std::string::npos) {
    return err("Could not write the file: " + system_text(EINVAL));
  }
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err("Could not write the file: " + system_text(errno));
  Status wrote = write_all(fd, contents);
  // The rename below must never publish a name whose bytes are still only in memory.
  if (wrote && ::fsync(fd) != 0) wrote = err(system_text(errno));
  if (::close(fd) != 0 && wrote) wrote = err(system_text(errno));
  if (!wrote) {
    ::unlink(part.c_str());
    return err("Could not write the file: " + wrote.error());
  }
  if (::rename(part.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(part.c_str());
    return err("Could not write the file: " + system_text(e));
  }
  return {};
}

void add_dialog_commands(CommandTable& t) {
  t.task("pick_file", [](Invocation& in) -> Result<Json> {
    auto title = in.args.opt_text("title");
    auto extensions = in.args.opt_text_list("extensions");
    auto app = in.ctx.app;
    return run_blocking([&]() -> Result<Json> {
      std::vector<FileFilter> filters;
      if (extensions && !extensions->empty()) filters.push_back(FileFilter{"Files", *extensions});
      return answer_path(app->open_file_dialog(title, filters));
    });
  });

  t.task("pick_folder", [](Invocation& in) -> Result<Json> {
    auto title = in.args.opt_text("title");
    auto app = in.ctx.app;
    return run_blocking([&]() -> Result<Json> { return answer_path(app->open_folder_dialog(title)); });
  });

  t.task("save_file_text", [](Invocation& in) -> Result<Json> {
    const std::string suggested = in.args.text("suggestedName");
    const std::string contents = in.args.text("contents");
    const std::string extension = in.args.opt_text("extension").value_or("csv");
    auto app = in.ctx.app;
    return run_blocking([&]() -> Result<Json> {
      auto answer = app->save_file_dialog(suggested_file_name(suggested),
                                          {FileFilter{"Export", {extension}}});
      if (!answer) return Json(nullptr);
      auto local = dialog_path_to_local(*answer);
      if (!local) return local.take_error();
      const fs::path target = ensure_extension(*local, extension);
      if (auto st = write_file_atomic(target, contents); !st) return st.take_error();
      return Json(path_text(target));
    });
  });
}

}  // namespace vorna
