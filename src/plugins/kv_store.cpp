/*
 * Serves the page's store operations on JSON objects that are held in memory and backed by files
 * in the data directory. handle wraps each operation in a job and queues it, and one drain task at
 * a time runs the jobs in order on the pool. That is why stores_ needs no lock, while mu_ guards
 * the queue and the draining flag. A job enters run, which checks the store name before it can
 * become part of a path, and then reaches its store through open. Changes go back to disk through
 * persist, and failures, returned or thrown, end as a negative answer in handle.
 */
#include "plugins/kv_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "crypto/crypto.h"
#include "lib/run_blocking.h"
#include "util/encoding.h"
#include "util/text.h"

namespace vorna {

namespace fs = std::filesystem;

// The limit counts bytes, not characters. Reading them as unsigned char keeps bytes from 0x80 up
// out of the control range, so UTF-8 names pass: "a/b" is refused, ".a" is accepted.
bool valid_store_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    // "\\" and ":" are path syntax on the platforms the page is written for.
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

Result<Json> read_store_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // Taken before the look below, whose own system calls may leave another error behind.
    const int e = errno;
    std::error_code ec;
    // Only a file known to be absent counts as an empty store. If the lookup itself fails, ec is
    // set and the caller gets an error, so an unreadable store is not mistaken for a new one.
    if (!fs::exists(file, ec) && !ec) return Json::object();
    return err("Cannot read store file " + path_text(file.filename()) + ": " + std::strerror(e));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return err("Cannot read store file " + path_text(file.filename()));
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  Json data;
  try {
    data = parse_json_bounded(text);
  } catch (const std::exception& e) {
    return err("Store file " + path_text(file.filename()) + " is not valid JSON: " + e.what());
  }
  // Valid JSON is not enough: [1, 2] parses but is refused here, because the operations address
  // the data by key.
  if (!data.is_object()) {
    return err("Store file " + path_text(file.filename()) + " does not hold a JSON object");
  }
  return data;
}

namespace {

// write may take fewer bytes than offered, so the loop resumes at off: if 4 of 10 bytes were
// taken, the next call offers the remaining 6. A call interrupted by a signal wrote nothing and is
// repeated.
Status write_all(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

// A rename survives a crash for certain only once the directory is synced too. Errors are ignored
// because the file has already been replaced by then.
void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Status write_store_file(const fs::path& file, const Json& data) {
  // The replace handler swaps invalid UTF-8 for the replacement character; the strict default
  // would throw and the store could not be saved.
  const std::string text = data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  auto nonce = random_array<6>();
  // The temporary file sits beside the target because rename is atomic only within one file
  // system. The random part keeps names apart: "a.json" becomes ".a.json.tmp-" and the hex digits.
  fs::path tmp = file.parent_path() /
                 ("." + file.filename().string() + ".tmp-" + hex_lower(nonce.data(), nonce.size()));
  const std::string what = "Cannot save store file " + path_text(file.filename()) + ": ";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err(what + std::strerror(errno));
  Status st = write_all(fd, text);
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (st && ::fsync(fd) != 0) st = err(std::strerror(errno));
  // close runs even after an earlier failure so the descriptor is not leaked; testing st second
  // keeps the first error as the one reported.
  if (::close(fd) != 0 && st) st = err(std::strerror(errno));
  if (st && ::rename(tmp.c_str(), file.c_str()) != 0) st = err(std::strerror(errno));
  if (!st) {
    ::unlink(tmp.c_str());
    return err(what + st.error());
  }
  sync_dir(file.parent_path());
  return {};
}

// ---- the store registry ---------------------------------------------------------------------

namespace {

const std::set<std::string>& store_ops() {
  static const std::set<std::string> ops = {"load",  "get_store", "get",    "set",   "delete",
                                            "has",   "keys",      "values", "entries", "length",
                                            "clear", "reset",     "save",   "reload"};
  return ops;
}

// Only absence is an error; an explicit null is a value the page may store. The result refers into
// args and lives no longer than it does.
const Json& value_arg(const Args& a, const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + a.command() +
                   "`: command " + a.command() + " missing required key " + key);
  }
  return args.at(key);
}

}  // namespace

KvStores::KvStores(AppContext& ctx) : ctx_(ctx) {}

// Queued jobs hold this object's address, so destruction waits until drain has emptied the queue.
KvStores::~KvStores() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [&] { return !draining_; });
}

bool KvStores::has_op(const std::string& op) { return store_ops().count(op) > 0; }

void KvStores::handle(const std::string& op, Json args, Responder respond) {
  auto job = [this, op, args = std::move(args), respond = std::move(respond)] {
    Result<Json> r = err("");
    // Nothing may escape the job: an exception would leave drain with draining_ still set, so
    // later jobs would find no runner and the destructor would never return.
    try {
      r = run(op, args);
    } catch (const ArgError& e) {
      r = err(e.what());
    } catch (...) {
      r = err(task_failed_message(next_task_id(), std::current_exception()));
    }
    try {
      r ? respond(true, r.value()) : respond(false, Json(r.error()));
    } catch (...) {
      // The page went away; the store itself is consistent.
    }
  };
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(job));
  // Calls that arrive while a drain is active just join the queue, which keeps jobs in order and
  // takes up one pool thread at most.
  if (!draining_) {
    draining_ = true;
    ctx_.pool.submit([this] { drain(); });
  }
}

void KvStores::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lk(mu_);
      // Checking the queue and clearing the flag under one lock means a new job is either seen
      // here or finds draining_ false and submits a new drain.
      if (queue_.empty()) {
        draining_ = false;
        idle_cv_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so handle can queue more work while this job waits on the disk.
    job();
  }
}

// auto_save counts only when the store is opened here for the first time. The pointer stays good
// as other stores are added, since a map does not move its elements. A failed read adds nothing,
// so the next call tries the file again.
Result<KvStores::Store*> KvStores::open(const std::string& name, bool auto_save) {
  auto it = stores_.find(name);
  if (it != stores_.end()) return &it->second;
  auto dir = resolve_data_dir(*ctx_.app);
  if (!dir) return dir.take_error();
  auto data = read_store_file(*dir / name);
  if (!data) return data.take_error();
  Store s;
  s.data = std::move(*data);
  s.auto_save = auto_save;
  return &stores_.emplace(name, std::move(s)).first->second;
}

Status KvStores::persist(const std::string& name, const Store& s) {
  auto dir = resolve_data_dir(*ctx_.app);
  if (!dir) return dir.take_error();
  return write_store_file(*dir / name, s.data);
}

Result<Json> KvStores::run(const std::string& op, const Json& args) {
  const std::string command = "plugin:store|" + op;
  Args a(command, args);
  const std::string name = a.text("path");
  if (!valid_store_name(name)) return err("Invalid store name: " + clipped(name));

  // Tells whether the store is loaded, without opening it; a file on disk that has not been opened
  // yet gives false.
  if (op == "get_store") return Json(stores_.count(name) > 0);
  if (op == "load") return load(name, a, args);
  if (op == "reload") return reload(name);
  return run_on_store(op, name, a, args);
}

Result<Json> KvStores::load(const std::string& name, const Args& a, const Json& args) {
  bool auto_save = true;
  if (args.contains("autoSave") && !args["autoSave"].is_null()) auto_save = a.boolean("autoSave");
  Json defaults = Json::object();
  if (args.contains("defaults") && !args["defaults"].is_null()) {
    defaults = args["defaults"];
    if (!defaults.is_object()) {
      throw ArgError("invalid args `defaults` for command `" + a.command() +
                     "`: invalid type: expected a map");
    }
  }
  // Must be taken before open, which adds the store. With {"a": 1} in the file and defaults {"a":
  // 5, "b": 2}, a fresh store holds {"a": 1, "b": 2}; one already loaded keeps its data and takes
  // just the new settings.
  const bool fresh = stores_.count(name) == 0;
  auto s = open(name, auto_save);
  if (!s) return s.take_error();
  (*s)->auto_save = auto_save;
  (*s)->defaults = defaults;
  if (fresh) {
    // Defaults fill keys the file does not have yet; they never override what was saved.
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
      if (!(*s)->data.contains(it.key())) (*s)->data[it.key()] = it.value();
    }
  }
  return Json(nullptr);
}

Result<Json> KvStores::reload(const std::string& name) {
  auto dir = resolve_data_dir(*ctx_.app);
  if (!dir) return dir.take_error();
  // Reading comes before the store is touched, so a failed reload keeps the data in memory. A
  // successful one drops changes that were not saved.
  auto data = read_store_file(*dir / name);
  if (!data) return data.take_error();
  auto s = open(name, true);
  if (!s) return s.take_error();
  (*s)->data = std::move(*data);
  return Json(nullptr);
}

Result<Json> KvStores::run_on_store(const std::string& op, const std::string& name, const Args& a,
                                    const Json& args) {
  auto opened = open(name, true);
  if (!opened) return opened.take_error();
  Store& s = **opened;
  auto changed = [&]() -> Result<Json> {
    // Set before writing, so after a failed write the change stays in memory and a later save
    // tries again.
    s.unsaved = true;
    if (s.auto_save) {
      auto st = persist(name, s);
      if (!st) return st.take_error();
      s.unsaved = false;
    }
    return Json(nullptr);
  };

  if (op == "get") {
    auto it = s.data.find(a.text("key"));
    // The exists flag lets the page tell a missing key from a stored null.
    if (it == s.data.end()) return Json{{"exists", false}, {"value", nullptr}};
    return Json{{"exists", true}, {"value", *it}};
  }
  if (op == "has") return Json(s.data.contains(a.text("key")));
  if (op == "set") {
    const std::string key = a.text("key");
    // The right side of an assignment is evaluated first, so a missing value throws before the key
    // is created.
    s.data[key] = value_arg(a, args, "value");
    return changed();
  }
  if (op == "delete") {
    const bool existed = s.data.erase(a.text("key")) > 0;
    // Deleting an absent key changes nothing, so it causes no write.
    if (existed) {
      auto r = changed();
      if (!r) return r;
    }
    return Json(existed);
  }
  if (op == "keys" || op == "values" || op == "entries") {
    Json out = Json::array();
    for (auto it = s.data.begin(); it != s.data.end(); ++it) {
      if (op == "keys") out.push_back(it.key());
      else if (op == "values") out.push_back(it.value());
      else out.push_back(Json::array({it.key(), it.value()}));
    }
    return out;
  }
  if (op == "length") return Json(s.data.size());
  if (op == "clear" || op == "reset") {
    // reset goes back to the defaults of the latest load, or to an empty object if no load has set
    // them.
    s.data = op == "clear" ? Json::object() : s.defaults;
    return changed();
  }
  if (op == "save") {
    // A set with automatic saving already wrote and synced this very data; the page's save that
    // follows it would only write and sync the same bytes again.
    if (!s.unsaved) return Json(nullptr);
    auto st = persist(name, s);
    if (!st) return st.take_error();
    s.unsaved = false;
    return Json(nullptr);
  }
  return err(not_found_message(a.command()));
}

}  // namespace vorna
