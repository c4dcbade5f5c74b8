// Bad input from a page or from the host's protocol must never take the native side down: every
// call answers exactly once, in bounded time, with a value or an error text; the next call is
// served normally; and nothing outside the data directory changes. The inputs come from a
// generator with a fixed seed, so a failure reproduces run after run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/password.h"
#include "plugins/plugins.h"
#include "support/harness.h"
#include "util/text.h"

using namespace vorna;
using vorna::test::Answer;
using vorna::test::TempDir;
using vorna::test::TestApp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Far above the slowest honest body here (a backup's key derivation); a call still pending after
// this is a hang.
constexpr auto kCallBound = 20s;
constexpr uint64_t kSeed = 0x5eed'f022'2024'0001ull;
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// ---- what a folder holds --------------------------------------------------------------------

// Every entry below `root` with what identifies its state: a link's target, a file's bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string rel = p.lexically_relative(root).string();
    if (it->is_symlink(ec)) {
      out[rel] = "link:" + fs::read_symlink(p, ec).string();
    } else if (it->is_regular_file(ec)) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out[rel] = "file:" + ss.str();
    } else if (it->is_directory(ec)) {
      out[rel] = "dir";
    } else {
      out[rel] = "other";
    }
  }
  return out;
}

// ---- calls that must answer once --------------------------------------------------------------

struct Probe {
  std::string label;
  std::atomic<int> answers{0};
  std::promise<Answer> first;
};

class Recorder {
 public:
  Responder responder(const std::shared_ptr<Probe>& p) {
    {
      std::lock_guard lk(mu_);
      probes_.push_back(p);
    }
    return [p](bool ok, const Json& v) {
      if (p->answers.fetch_add(1) == 0) p->first.set_value(Answer{ok, v});
    };
  }
  // Answers seen more than once, or never, once everything has settled.
  std::vector<std::string> not_answered_once() {
    std::lock_guard lk(mu_);
    std::vector<std::string> bad;
    for (const auto& p : probes_) {
      if (p->answers.load() != 1)
        bad.push_back(p->label + " answered " + std::to_string(p->answers.load()) + " times");
    }
    return bad;
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Probe>> probes_;
};

std::string describe_call(const std::string& name, const Json& args) {
  std::string a = dump_json(args);
  if (a.size() > 300) a = a.substr(0, 300) + "...";
  return name + " " + a;
}

// A page's window layer that accepts everything.
class QuietWindows : public WindowHost {
 public:
  Status create_window(const Json&) override { return {}; }
  Status show_window(const std::string&) override { return {}; }
  Status close_window(const std::string&) override { return {}; }
  std::vector<std::string> window_labels() override { return {"main", "customer"}; }
  Json available_monitors() override { return Json::array(); }
  Json current_monitor(const std::string&) override { return nullptr; }
  Status print(const std::string&) override { return {}; }
  Status open_url(const std::string&) override { return {}; }
  bool emit(const std::optional<std::string>&, const std::string&, const Json&) override {
    return true;
  }
};

// ---- the generator ----------------------------------------------------------------------------

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  std::string bytes(size_t max_len) {
    std::string s(below(max_len + 1), '\0');
    for (auto& c : s) c = static_cast<char>(below(256));
    return s;
  }

  // Texts that have broken parsers, path rules and message builders elsewhere.
  std::string text() {
    static const std::string mega(1 << 20, 'm');
    static const std::vector<std::string> pool = {"",
                                                  " ",
                                                  "\t\r\n",
                                                  std::string("\0", 1),
                                                  std::string("a\0b.db", 6),
                                                  "\xff\xfe",
                                                  "\xc0\xaf",
                                                  "\xe0\x80\xaf",
                                                  "\xed\xa0\x80",
                                                  "\xf4\x90\x80\x80",
                                                  "\xf0\x9f\x92",
                                                  "caf\xc3\xa9",
                                                  "\xf0\x9f\x92\xbe",
                                                  "..",
                                                  ".",
                                                  "./",
                                                  "C:",
                                                  "C:\\x.db",
                                                  "c:x.db",
                                                  "file:",
                                                  "file:///etc/passwd",
                                                  "file://host/x",
                                                  "../escape.db",
                                                  "a/../../escape.db",
                                                  "sub\\..\\..\\escape.db",
                                                  "a/./b.db",
                                                  "./a.db",
                                                  "a.db/",
                                                  "a.db\\",
                                                  "%2e%2e/x.db",
                                                  "x.replaced",
                                                  "../x.replaced",
                                                  "link.db",
                                                  "link.replaced",
                                                  "vorna-backup-x.vbk",
                                                  "../vorna-backup-x.vbk",
                                                  "-1",
                                                  "null",
                                                  "{}",
                                                  "[]",
                                                  "'; DROP TABLE t; --",
                                                  "\" OR \"1\"=\"1",
                                                  "$(touch pwned)",
                                                  "`id`",
                                                  "%s%s%n",
                                                  std::string(200, 'n'),
                                                  std::string(201, 'n'),
                                                  "\u00e9\u00e9\u00e9",
                                                  kKey,
                                                  "  " + kKey + "  ",
                                                  kKey.substr(1),
                                                  kKey + "0",
                                                  std::string(64, 'g'),
                                                  "plugin:store|get",
                                                  "http://127.0.0.1:1/",
                                                  "javascript:alert(1)",
                                                  "$argon2id$v=19$m=8,t=1,p=1$$"};
    switch (below(12)) {
      case 0:
        return bytes(40);
      case 1:
        return chance(10) ? mega : std::string(below(5000), 'x');
      default:
        return pick(pool);
    }
  }

  Json number() {
    static const std::vector<Json> pool = {Json(0),
                                           Json(-1),
                                           Json(1),
                                           Json(std::numeric_limits<int64_t>::min()),
                                           Json(std::numeric_limits<int64_t>::max()),
                                           Json(std::numeric_limits<uint64_t>::max()),
                                           Json(1.5),
                                           Json(-0.0),
                                           Json(1e308),
                                           Json(-1e308),
                                           Json(9007199254740993.0),
                                           Json(std::numeric_limits<double>::quiet_NaN()),
                                           Json(std::numeric_limits<double>::infinity()),
                                           Json(4294967296ull)};
    return pick(pool);
  }

  Json value(int depth) {
    switch (below(depth > 0 ? 9 : 6)) {
      case 0:
        return nullptr;
      case 1:
        return chance(50);
      case 2:
      case 3:
        return number();
      case 4:
      case 5:
        return text();
      case 6:
      case 7: {
        Json a = Json::array();
        for (size_t i = below(5); i > 0; --i) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (size_t i = below(4); i > 0; --i) o[text()] = value(depth - 1);
        return o;
      }
    }
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// A string that does not lead a folder-creating command out of the test's folders.
bool stays_inside(const Json& v) {
  if (!v.is_string()) return true;
  const std::string& s = v.get_ref<const std::string&>();
  return s.empty() || (s[0] != '/' && s[0] != '\\' && s.find("..") == std::string::npos);
}

// ---- the fixture ------------------------------------------------------------------------------

class Robustness : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    // Relative folders are relative to the process's folder: keep them inside the test's tree.
    scratch_ = app_.root() / "cwd";
    fs::create_directories(scratch_);
    ASSERT_EQ(::chdir(scratch_.c_str()), 0);

    ASSERT_TRUE(app_.call("app_info").ok);
    data_ = app_.data_dir();
    sentinel_ = outside_.path() / "sentinel.json";
    std::ofstream(sentinel_) << "{}";
    fs::create_directories(outside_.path() / "folder");
    std::ofstream(outside_.path() / "folder" / "vorna-backup-keep.vbk") << "not a backup";
    for (const char* link : {"link.db", "link.replaced", "link.json", "link.db-wal"}) {
      fs::create_symlink(sentinel_, data_ / link);
    }
    fifo_dir_ = app_.root() / "fifos";
    fs::create_directories(fifo_dir_);
    fifo_ = fifo_dir_ / "vorna-backup-pipe.vbk";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    before_ = tree_of(outside_.path());

    // Real material, so that some generated calls get past the checks into the bodies.
    ASSERT_TRUE(app_.call("db_open", {{"path", "a.db"}, {"key", kKey}}).ok);
    ASSERT_TRUE(app_.call("db_run", {{"sql", "CREATE TABLE t(a, b)"}}).ok);
    ASSERT_TRUE(app_.call("db_run", {{"sql", "INSERT INTO t VALUES (1, 'x')"}}).ok);
    auto made = app_.call("backup_create", {{"dir", (data_ / "bk").string()},
                                            {"passphrase", "pass"},
                                            {"name", "a.db"},
                                            {"key", kKey}});
    ASSERT_TRUE(made.ok) << made.error();
    backup_ = made.value["path"].get<std::string>();
    auto hash = app_.call("hash_password", {{"password", "pw"}});
    ASSERT_TRUE(hash.ok);
    auto wrap = app_.call("recovery_wrap", {{"key", kKey}});
    ASSERT_TRUE(wrap.ok) << wrap.error();

    const std::string d = data_.string();
    pools_ = {
        {"path",
         {"a.db", "sub/b.db", "link.db", "missing.db", "x.replaced", "link.replaced", "s.json",
          "link.json", "/", backup_, fifo_.string(), sentinel_.string(), d + "/a.db",
          d + "/vorna-backup-gone.vbk", "vorna-backup-rel.vbk"}},
        {"name",
         {"a.db", "b.db", "sub/c.db", "link.db", "a.db.replaced", "link.replaced",
          "vorna-fuzz-secret", std::string(200, 's'), std::string(201, 's')}},
        {"from", {"a.db", "b.db", "link.db", "missing.db", "sub/c.db"}},
        {"to", {"b.db", "a.db", "link.db", "sub/d.db", "new/e.db"}},
        {"key",
         {kKey, "AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899", "k1", ""}},
        {"sql",
         {"SELECT * FROM t",
          "CREATE TABLE IF NOT EXISTS t(a, b)",
          "SELECT ?",
          "SELECT ?, ?",
          "INSERT INTO t VALUES (?, ?)",
          "CREATE TABLE IF NOT EXISTS u(x)",
          "",
          ";;",
          "-- only a comment",
          "SELECT 1; SELECT 2",
          "SELECT char(0)",
          "SELECT x'ff00fe'",
          "SELECT 1e999",
          "SELECT 'a' AS k, 'b' AS k",
          "BEGIN",
          "COMMIT",
          "ROLLBACK",
          "SELECT zeroblob(100000)",
          "SELECT * FROM nowhere",
          std::string("SELECT 1\0; DROP TABLE t", 23)}},
        {"params",
         {Json::array(), Json::array({1, "x"}), Json::array({nullptr}),
          Json::array({Json::array()}), Json::array({Json::object()}),
          Json::array({std::numeric_limits<uint64_t>::max(), 1.5})}},
        {"dir",
         {(data_ / "bk").string(), d + "/new/deeper", "rel-dir", "", "C:", "x\\y",
          fifo_dir_.string(), (outside_.path() / "folder").string()}},
        {"passphrase", {"pass", "", " ", "wrong"}},
        {"password", {"pw", "", "wrong"}},
        {"hash",
         {hash.value, "", "not a hash", "$argon2id$v=19$m=19456,t=2,p=1$$",
          "$argon2id$v=19$m=8,t=4294967295,p=1$c2FsdHNhbHQ$aGFzaGhhc2g",
          "$argon2id$v=19$m=4194304,t=4294967295,p=1$c2FsdHNhbHQ$aGFzaGhhc2g",
          "$argon2id$v=19$m=4294967295,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2g"}},
        {"code", {wrap.value["code"], "", "0000-0000"}},
        {"blob", {wrap.value["blob"], "", "AAAA", "!!"}},
        {"deviceId", {"dev-1", "", std::string(128, 'd'), std::string(129, 'd')}},
        {"enabled", {true, false}},
        {"extensions",
         {nullptr, Json::array(), Json::array({"csv", "*.txt", ""}), Json::array({1})}},
        {"url",
         {"http://127.0.0.1:1/", "https://127.0.0.1:1/x?y", "ftp://127.0.0.1/",
          "file:///etc/passwd", "http://", "HTTP://127.0.0.1:1", "mailto:a@b", "tel:123",
          "javascript:alert(1)", "http://[::1]:1/"}},
        {"event", {"vorna://close-requested", "ok.event", "", "bad event", "a\nb"}},
        {"target", {"main", "customer", "", "../x"}},
        {"label", {"main", "customer", "nobody", ""}},
        {"rid", {1, 2, 0, -1, 1.5, 1e300, "1", nullptr}},
    };
  }

  void TearDown() override { ASSERT_EQ(::chdir(old_cwd_.c_str()), 0); }

  Json field(Gen& g, const std::string& key) {
    auto it = pools_.find(key);
    // Lists and flags come from their pools alone: a text there is only another type error.
    const bool typed = key == "params" || key == "enabled" || key == "extensions" || key == "rid";
    Json v = it != pools_.end() && (typed || g.chance(75)) ? g.pick(it->second) : Json(g.text());
    if (key == "dir" && !stays_inside(v)) v = "unsafe-dir";
    return v;
  }

  // An argument object for `keys`. Most are well typed, so the bodies get to run; the rest have
  // a key dropped or mistyped, a near-miss key beside the real one, or are no object at all.
  Json args_for(Gen& g, const std::vector<std::string>& keys) {
    if (g.chance(5)) {
      Json other = g.value(1);
      if (!other.is_object()) return other;
    }
    const bool wild = g.chance(30);
    Json o = Json::object();
    for (const auto& k : keys) {
      if (wild && g.chance(25)) continue;
      o[k] = wild && g.chance(40) ? g.value(2) : field(g, k);
      if (g.chance(5)) o[k + " "] = g.value(1);
    }
    if (g.chance(15)) o[g.text()] = g.value(2);
    return o;
  }

  // Sends one call and waits for its first answer; nullopt when it never came.
  std::optional<Answer> send(const std::string& name, const Json& args,
                             const std::string& window = "main") {
    auto p = std::make_shared<Probe>();
    p->label = describe_call(name, args);
    auto answer = p->first.get_future();
    Call c;
    c.name = name;
    c.args = args;
    c.window = window;
    c.respond = recorder_.responder(p);
    if (name.rfind("plugin:", 0) == 0) {
      if (!plugins_) plugins_ = std::make_unique<PluginHost>(app_.ctx(), windows_);
      EXPECT_TRUE(plugins_->handle(std::move(c)));
    } else if (!invoke_handler(app_.ctx(), std::move(c))) {
      return Answer{false, Json(not_found_message(name))};
    }
    if (answer.wait_for(kCallBound) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  void expect_sound(const std::string& name, const Json& args, const std::optional<Answer>& a) {
    ASSERT_TRUE(a.has_value()) << "no answer within the bound: " << describe_call(name, args);
    if (!a->ok) {
      ASSERT_TRUE(a->value.is_string()) << describe_call(name, args);
      EXPECT_FALSE(a->value.get<std::string>().empty()) << describe_call(name, args);
    }
    EXPECT_NO_THROW((void)dump_json(a->value)) << describe_call(name, args);
  }

  // After the storm: one answer per call, nothing outside the data directory changed, and the
  // ordinary calls still work.
  void expect_settled() {
    app_.ctx().pool.wait_idle();
    for (const auto& bad : recorder_.not_answered_once()) ADD_FAILURE() << bad;
    EXPECT_EQ(tree_of(outside_.path()), before_);
    EXPECT_TRUE(fs::exists(sentinel_));
    for (const auto& e : fs::directory_iterator(app_.root())) {
      const auto n = e.path().filename().string();
      EXPECT_TRUE(n == kAppIdentifier || n == "cwd" || n == "fifos") << "created: " << n;
    }
    // The generated calls may have renamed, replaced or emptied a.db: a fresh database proves
    // the database commands still work.
    auto opened = app_.call("db_open", {{"path", "after/fresh.db"}, {"key", kKey}});
    ASSERT_TRUE(opened.ok) << opened.error();
    ASSERT_TRUE(app_.call("db_run", {{"sql", "CREATE TABLE IF NOT EXISTS f(a)"}}).ok);
    ASSERT_TRUE(app_.call("db_run", {{"sql", "INSERT INTO f VALUES (?)"}, {"params", {7}}}).ok);
    auto rows = app_.call("db_all", {{"sql", "SELECT a FROM f"}});
    ASSERT_TRUE(rows.ok) << rows.error();
    EXPECT_EQ(rows.value, Json::parse(R"([{"a":7}])"));
    EXPECT_TRUE(app_.call("app_info").ok);
  }

  TestApp app_;
  TempDir outside_;
  fs::path data_, scratch_, sentinel_, fifo_dir_, fifo_;
  std::string backup_, old_cwd_;
  std::map<std::string, std::string> before_;
  std::map<std::string, std::vector<Json>> pools_;
  QuietWindows windows_;
  std::unique_ptr<PluginHost> plugins_;
  Recorder recorder_;
};

// The keys each command reads; a command missing here is still fuzzed with the common keys.
const std::map<std::string, std::vector<std::string>>& command_keys() {
  static const std::map<std::string, std::vector<std::string>> keys = {
      {"close_guard_set", {"enabled"}},
      {"pick_file", {"title", "extensions"}},
      {"pick_folder", {"title"}},
      {"save_file_text", {"suggestedName", "contents", "extension"}},
      {"db_open", {"path", "key"}},
      {"db_run", {"sql", "params"}},
      {"db_all", {"sql", "params"}},
      {"db_file_exists", {"name"}},
      {"db_rename_file", {"from", "to"}},
      {"db_delete_replaced", {"name"}},
      {"secret_get", {"name"}},
      {"secret_set", {"name", "value"}},
      {"secret_delete", {"name"}},
      {"secret_get_or_create", {"name"}},
      {"device_key_ensure", {"deviceId"}},
      {"device_key_sign", {"deviceId", "message"}},
      {"device_key_delete", {"deviceId"}},
      {"hash_password", {"password"}},
      {"verify_password", {"password", "hash"}},
      {"recovery_wrap", {"key"}},
      {"recovery_unwrap", {"code", "blob"}},
      {"backup_create", {"dir", "passphrase", "name", "key", "storeName"}},
      {"backup_inspect", {"path"}},
      {"backup_list", {"dir"}},
      {"backup_folder_check", {"dir"}},
      {"backup_restore", {"path", "passphrase", "name"}},
      {"backup_delete", {"path"}},
  };
  return keys;
}

// ---- the command table ------------------------------------------------------------------------

TEST_F(Robustness, EveryCommandAnswersGeneratedArgumentsOnce) {
  Gen g(kSeed);
  const auto names = app_.ctx().commands->names();
  ASSERT_FALSE(names.empty());
  // Interleaved, so each command meets the states the others leave behind (an open database,
  // a transaction, a renamed file, a stored secret).
  std::vector<std::string> order;
  // The database commands get more turns: most of their paths need an open database first.
  const std::set<std::string> busy = {"db_open",   "db_run",        "db_all",        "db_begin",
                                      "db_commit", "backup_create", "backup_restore"};
  for (const auto& name : names) order.insert(order.end(), busy.count(name) ? 150 : 60, name);
  std::shuffle(order.begin(), order.end(), g.rng());
  for (const auto& name : order) {
    auto it = command_keys().find(name);
    const std::vector<std::string> keys =
        it != command_keys().end() ? it->second : std::vector<std::string>{"path", "name", "key"};
    // Dialogs sometimes have an answer waiting, always inside the data directory.
    if (g.chance(20)) {
      app_.shell().push_answer(g.pick(
          std::vector<Json>{nullptr, Json{{"path", (data_ / "saved.txt").string()}},
                            Json{{"url", "file://" + (data_ / "url%20saved.csv").string()}},
                            Json{{"url", "file://elsewhere/x"}}, Json{{"url", "http://127.0.0.1/"}},
                            Json{{"path", (data_ / "no-such-folder" / "x.txt").string()}}}));
    }
    const Json args = args_for(g, keys);
    expect_sound(name, args, send(name, args));
    if (HasFatalFailure()) return;
  }
  expect_settled();
}

// Statement text stitched from fragments that sit on the edges of the statement splitter and the
// parameter binder, run against an open database with random parameter lists.
TEST_F(Robustness, GeneratedStatementsOnAnOpenDatabase) {
  Gen g(kSeed + 5);
  const std::vector<std::string> parts = {
      "SELECT",
      " ",
      "?",
      "?1",
      "?999",
      ":name",
      "@x",
      "$y",
      ",",
      "(",
      ")",
      "*",
      "FROM t",
      "WHERE a =",
      "'str'",
      "'unterminated",
      "\"q\"",
      "x'00ff'",
      "1e308",
      "-9223372036854775808",
      "NULL",
      ";",
      ";;",
      "-- note\n",
      "/* block",
      "*/",
      std::string("\0", 1),
      "\xff",
      "INSERT INTO t VALUES (?, ?)",
      "UPDATE t SET b = ?",
      "DELETE FROM t WHERE a > ?",
      "BEGIN",
      "COMMIT",
      "ROLLBACK",
      "SAVEPOINT s",
      "RELEASE s",
      "PRAGMA user_version",
      "VALUES (1), (2)",
      "WITH r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 50) "
      "SELECT n FROM r",
      "CREATE TABLE IF NOT EXISTS g(x)",
      "DROP TABLE IF EXISTS g",
      "randomblob(64)",
      "char(0, 255)",
      "AS k",
      "AS \"\xff\""};
  auto opened = send("db_open", {{"path", "stmts.db"}, {"key", kKey}});
  ASSERT_TRUE(opened && opened->ok);
  ASSERT_TRUE(send("db_run", {{"sql", "CREATE TABLE IF NOT EXISTS t(a, b)"}})->ok);
  for (int i = 0; i < 600; ++i) {
    std::string sql;
    for (size_t n = 1 + g.below(8); n > 0; --n) sql += g.pick(parts) + (g.chance(70) ? " " : "");
    Json params = Json::array();
    for (size_t n = g.below(4); n > 0; --n)
      params.push_back(g.chance(90) ? g.value(0) : g.value(1));
    Json args = {{"sql", sql}};
    if (g.chance(80)) args["params"] = params;
    const std::string name = g.chance(50) ? "db_run" : "db_all";
    expect_sound(name, args, send(name, args));
    if (HasFatalFailure()) return;
  }
  (void)send("db_rollback", Json::object());
  expect_settled();
}

TEST_F(Robustness, NamesOutsideTheTableAreNotHandled) {
  Gen g(kSeed + 1);
  std::vector<std::string> names = {"",
                                    "DB_OPEN",
                                    "db_open ",
                                    "db_ope",
                                    std::string("db_open\0x", 9),
                                    std::string("db_all\0", 7),
                                    "app_info\n",
                                    "\xff\xfe",
                                    std::string(100000, 'a')};
  for (int i = 0; i < 30; ++i) names.push_back(g.bytes(24));
  for (const auto& name : names) {
    if (app_.ctx().commands->find(name)) continue;
    bool answered = false;
    Call c;
    c.name = name;
    c.args = Json::object();
    c.respond = [&answered](bool, const Json&) { answered = true; };
    EXPECT_FALSE(invoke_handler(app_.ctx(), std::move(c))) << name;
    EXPECT_FALSE(answered);
  }
}

TEST_F(Robustness, PluginCommandsAnswerGeneratedArgumentsOnce) {
  Gen g(kSeed + 2);
  const std::vector<std::pair<std::string, std::vector<std::string>>> ops = {
      {"plugin:store|load", {"path", "autoSave", "defaults"}},
      {"plugin:store|set", {"path", "key", "value"}},
      {"plugin:store|get", {"path", "key"}},
      {"plugin:store|has", {"path", "key"}},
      {"plugin:store|delete", {"path", "key"}},
      {"plugin:store|entries", {"path"}},
      {"plugin:store|reset", {"path"}},
      {"plugin:store|save", {"path"}},
      {"plugin:store|reload", {"path"}},
      {"plugin:http|fetch", {"url", "method", "headers", "body", "timeoutMs", "maxRedirections"}},
      {"plugin:http|fetch_send", {"rid"}},
      {"plugin:http|fetch_read_body", {"rid"}},
      {"plugin:http|fetch_cancel", {"rid"}},
      {"plugin:event|emit", {"event", "payload"}},
      {"plugin:event|emit_to", {"target", "event", "payload"}},
      {"plugin:opener|open_url", {"url"}},
      {"plugin:webview|create_webview_window", {"options"}},
      {"plugin:webview|print", {}},
      {"plugin:window|close", {"label"}},
      {"plugin:window|scale_factor", {"label"}},
      {"plugin:nothing|here", {"path"}},
      {"plugin:", {}},
      {"plugin:store", {"path"}},
  };
  pools_["method"] = {"GET", "post", "CONNECT", "G E T", "", "HEAD"};
  pools_["headers"] = {Json::array({Json::array({"X-A", "1"})}), Json{{"X-B", "2\r\nInjected: 1"}},
                       Json::array({Json::array({"Bad Name", "v"})}), Json{{"host", "evil"}},
                       Json::array({"x"})};
  pools_["body"] = {
      Json{{"type", "text"}, {"text", "hi"}}, Json{{"type", "bytes"}, {"data", "!!"}},
      Json{{"type", "form"}, {"parts", Json::array({Json{{"name", "a\"b"}, {"value", "v"}}})}},
      Json{{"type", "nope"}}, Json::array()};
  pools_["timeoutMs"] = {1000, -5, 1e300, "5"};
  pools_["options"] = {Json{{"label", "customer2"}, {"url", "index.html"}},
                       Json{{"label", "x"}, {"url", "https://evil.example/"}},
                       Json{{"label", "y"}, {"width", -1}}, Json{{"label", "../z"}},
                       Json{{"label", "w"}, {"x", 1e300}}};
  pools_["payload"] = {nullptr, Json{{"a", 1}}, std::string(1 << 20, 'p')};
  pools_["autoSave"] = {true, false, "yes"};
  pools_["defaults"] = {Json::object(), Json{{"k", 1}}, Json::array()};
  pools_["key"].push_back("settings");

  for (const auto& [name, keys] : ops) {
    for (int i = 0; i < 30; ++i) {
      const Json args = args_for(g, keys);
      const std::string window =
          g.chance(85) ? "main" : g.pick(std::vector<std::string>{"customer", "evil", "", "main "});
      expect_sound(name, args, send(name, args, window));
      if (HasFatalFailure()) return;
    }
  }
  // A request through its whole life, against a port where nothing listens.
  auto rid = send("plugin:http|fetch", {{"url", "http://127.0.0.1:1/"}});
  ASSERT_TRUE(rid && rid->ok);
  expect_sound("fetch_send", rid->value, send("plugin:http|fetch_send", {{"rid", rid->value}}));
  expect_sound("fetch_read_body", rid->value,
               send("plugin:http|fetch_read_body", {{"rid", rid->value}}));
  expect_sound("fetch_cancel", rid->value, send("plugin:http|fetch_cancel", {{"rid", rid->value}}));
  plugins_.reset();  // the store queue and the transfers end with their host
  expect_settled();
}

// Nobody waits between calls: every one of them still answers exactly once.
TEST_F(Robustness, BurstOfCallsWithoutWaitingAllAnswer) {
  Gen g(kSeed + 3);
  const std::vector<std::string> names = {
      "db_all",         "db_run",          "db_begin",   "db_commit",       "db_rollback",
      "db_file_exists", "db_rename_file",  "secret_get", "secret_set",      "backup_list",
      "backup_inspect", "close_guard_set", "app_info",   "device_key_sign", "verify_password"};
  std::vector<std::pair<std::string, std::future<Answer>>> pending;
  for (int i = 0; i < 300; ++i) {
    const std::string& name = g.pick(names);
    auto it = command_keys().find(name);
    Json args = args_for(g, it == command_keys().end() ? std::vector<std::string>{} : it->second);
    auto p = std::make_shared<Probe>();
    p->label = describe_call(name, args);
    pending.emplace_back(p->label, p->first.get_future());
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.respond = recorder_.responder(p);
    ASSERT_TRUE(invoke_handler(app_.ctx(), std::move(c)));
  }
  const auto deadline = std::chrono::steady_clock::now() + 2 * kCallBound;
  for (auto& [label, f] : pending) {
    ASSERT_EQ(f.wait_until(deadline), std::future_status::ready) << "no answer: " << label;
    Answer a = f.get();
    if (!a.ok) {
      EXPECT_TRUE(a.value.is_string()) << label;
    }
  }
  (void)app_.call("db_rollback");
  expect_settled();
}

TEST_F(Robustness, LargeAndNestedValuesRoundTrip) {
  // Nesting up to the limit that incoming text may carry, and a megabyte of text, travel
  // through a store value and a statement parameter without harm.
  Json deep = "leaf";
  for (size_t i = 0; i < kMaxJsonDepth - 4; ++i) deep = Json::array({deep});
  const std::string mega(1 << 20, 'z');
  auto set = send("plugin:store|set", {{"path", "deep.json"}, {"key", "d"}, {"value", deep}});
  ASSERT_TRUE(set && set->ok) << (set ? set->error() : "no answer");
  auto got = send("plugin:store|get", {{"path", "deep.json"}, {"key", "d"}});
  ASSERT_TRUE(got && got->ok);
  EXPECT_EQ(got->value["value"], deep);
  auto row = send("db_all", {{"sql", "SELECT length(?) AS n"}, {"params", {mega}}});
  ASSERT_TRUE(row && row->ok) << (row ? row->error() : "no answer");
  EXPECT_EQ(row->value[0]["n"], mega.size());
  plugins_.reset();
  expect_settled();
}

// ---- the edge between the page and the store ------------------------------------------------
// Each of these, together with the others, once let a script in the page write a clear-text copy
// of the store anywhere on disk.

TEST_F(Robustness, StatementsThatReachOtherFilesAreRefused) {
  const std::string out = (outside_.path() / "copy.db").string();
  const std::string refused = "This statement is not allowed.";
  struct Case {
    const char* cmd;
    std::string sql;
  };
  const std::vector<Case> cases = {
      {"db_run", "ATTACH '" + out + "' AS x KEY ''"},
      {"db_all", "ATTACH '" + out + "' AS x KEY ''"},
      {"db_run", "attach database '" + out + "' as x"},
      {"db_run", "ATTACH '' AS x"},
      {"db_all", "SELECT sqlcipher_export('x')"},
      {"db_all", "select SQLCipher_Export('main')"},
      {"db_run", "SELECT sqlcipher_export('main')"},
      {"db_run", "DETACH x"},
      {"db_run", "VACUUM INTO '" + out + "'"},
      {"db_all", "VACUUM main INTO '" + out + "'"},
      // The batch path of a multi-statement text: the first statement runs, the fence stops it.
      {"db_run", "INSERT INTO t VALUES (2, 'y'); ATTACH '" + out + "' AS x KEY ''; "
                 "SELECT sqlcipher_export('x')"},
  };
  for (const auto& c : cases) {
    auto a = app_.call(c.cmd, {{"sql", c.sql}});
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.sql;
    EXPECT_EQ(a.error(), refused) << c.cmd << " " << c.sql;
  }
  // A parameter for the file name changes nothing.
  auto bound = app_.call("db_run", {{"sql", "ATTACH ? AS x KEY ''"}, {"params", {out}}});
  EXPECT_EQ(bound.error(), refused);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(tree_of(outside_.path()), before_);

  // Everything else behaves as before: a plain VACUUM rebuilds the store in place, the batch's
  // first statement stayed done, and the next statements are served normally.
  auto vacuum = app_.call("db_run", {{"sql", "VACUUM"}});
  ASSERT_TRUE(vacuum.ok) << vacuum.error();
  auto rows = app_.call("db_all", {{"sql", "SELECT a, b FROM t ORDER BY a"}});
  ASSERT_TRUE(rows.ok) << rows.error();
  EXPECT_EQ(rows.value, Json::parse(R"([{"a":1,"b":"x"},{"a":2,"b":"y"}])"));
  auto syntax = app_.call("db_all", {{"sql", "SELEC 1"}});
  EXPECT_EQ(syntax.error(), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
  // A refusal does not colour a later, unrelated failure.
  EXPECT_EQ(app_.call("db_all", {{"sql", "SELECT * FROM nowhere"}}).error(), "no such table: nowhere");
}

// A pragma can write a log into any file the program may write, or change the store's key to one
// nobody keeps. Only the few the program uses itself get through, however they are reached.
TEST_F(Robustness, PragmasOutsideTheShortListAreRefused) {
  const std::string refused = "This statement is not allowed.";
  const std::string log = (outside_.path() / "cipher.log").string();
  const std::string profile = (outside_.path() / ".profile").string();
  const std::string chosen(64, '7');
  const std::vector<std::string> pragmas = {
      "PRAGMA cipher_log = '" + log + "'",
      "pragma Cipher_Log = '" + profile + "'",
      "PRAGMA main.cipher_log = '" + log + "'",
      "PRAGMA cipher_log_level = 'DEBUG'",
      "PRAGMA cipher_profile = '" + profile + "'",
      "PRAGMA rekey = 'chosen'",
      "PRAGMA rekey = \"x'" + chosen + "'\"",
      "PRAGMA hexrekey = '" + chosen + "'",
      "PRAGMA key = 'chosen'",
      "PRAGMA hexkey = '" + chosen + "'",
      "PRAGMA cipher_migrate",
      "PRAGMA cipher_default_use_hmac = OFF",
      "PRAGMA cipher_plaintext_header_size = 32",
      "PRAGMA cipher_settings",
      "PRAGMA temp_store_directory = '" + outside_.path().string() + "'",
      "PRAGMA journal_mode = OFF",
      "PRAGMA writable_schema = ON",
      "PRAGMA main.synchronous = OFF",
      "PRAGMA user_version = 7",
      // Unused by the program, and it would let the store's page cache grow without bound.
      "PRAGMA cache_size = -20000000",
      // A read-only pragma of the list given a value, and one named only in its table form.
      "PRAGMA data_version = 3",
      "SELECT * FROM pragma_compile_options",
  };
  for (const auto& sql : pragmas) {
    for (const char* cmd : {"db_run", "db_all"}) {
      auto a = app_.call(cmd, {{"sql", sql}});
      EXPECT_EQ(a.ok ? std::string("accepted") : a.error(), refused) << cmd << " " << sql;
    }
  }
  // The batched reads and writes prepare on the same connection and meet the same fence, and a
  // refused write leaves nothing of its transaction behind.
  const Json pragma = {{"sql", "PRAGMA cipher_log = '" + log + "'"}};
  const Json rekey = {{"sql", "PRAGMA rekey = 'chosen'"}};
  const Json insert = {{"sql", "INSERT INTO t VALUES (9, 'never')"}};
  for (const auto& [cmd, args] : std::vector<std::pair<const char*, Json>>{
           {"db_read", {{"statements", Json::array({pragma})}}},
           {"db_read", {{"statements", Json::array({pragma})}, {"apart", true}}},
           {"db_write", {{"statements", Json::array({insert, rekey})}}},
           {"db_write", {{"statements", Json::array({insert})}, {"read", Json::array({pragma})}}},
       }) {
    auto a = app_.call(cmd, args);
    EXPECT_EQ(a.ok ? std::string("accepted") : a.error(), refused) << cmd << " " << args.dump();
  }
  EXPECT_EQ(app_.call("db_all", {{"sql", "SELECT count(*) AS n FROM t WHERE a = 9"}}).value,
            Json::parse(R"([{"n":0}])"));
  // A batch stops at the pragma; what came before it stays done.
  auto batch = app_.call("db_run", {{"sql", "INSERT INTO t VALUES (2, 'y'); PRAGMA rekey = 'chosen'; "
                                            "INSERT INTO t VALUES (3, 'z')"}});
  EXPECT_EQ(batch.error(), refused);
  // Reached from inside a view or a trigger, the pragma is refused when it would run.
  (void)app_.call("db_run", {{"sql", "CREATE VIEW pv AS SELECT * FROM pragma_journal_mode"}});
  EXPECT_EQ(app_.call("db_all", {{"sql", "SELECT * FROM pv"}}).error(), refused);
  (void)app_.call("db_run", {{"sql", "CREATE TRIGGER pt AFTER INSERT ON t BEGIN "
                                     "SELECT * FROM pragma_compile_options; END"}});
  EXPECT_EQ(app_.call("db_run", {{"sql", "INSERT INTO t VALUES (4, 'w')"}}).error(), refused);
  ASSERT_TRUE(app_.call("db_run", {{"sql", "DROP TRIGGER IF EXISTS pt"}}).ok);

  // The ones the program uses still answer.
  for (const std::string sql : {"PRAGMA optimize", "PRAGMA data_version",
                                "PRAGMA cipher_version", "SELECT name FROM pragma_table_info('t')"}) {
    auto a = app_.call("db_all", {{"sql", sql}});
    EXPECT_TRUE(a.ok) << sql << ": " << a.error();
  }
  EXPECT_EQ(app_.call("db_all", {{"sql", "SELECT name FROM pragma_table_info('t')"}}).value,
            Json::parse(R"([{"name":"a"},{"name":"b"}])"));

  // Nothing appeared outside the data folder, and the store opens with its own key as before.
  EXPECT_EQ(tree_of(outside_.path()), before_);
  ASSERT_TRUE(app_.call("db_close").ok);
  EXPECT_FALSE(app_.call("db_open", {{"path", "a.db"}, {"key", chosen}}).ok);
  auto reopened = app_.call("db_open", {{"path", "a.db"}, {"key", kKey}});
  ASSERT_TRUE(reopened.ok) << reopened.error();
  auto rows = app_.call("db_all", {{"sql", "SELECT a, b FROM t ORDER BY a"}});
  ASSERT_TRUE(rows.ok) << rows.error();
  EXPECT_EQ(rows.value, Json::parse(R"([{"a":1,"b":"x"},{"a":2,"b":"y"}])"));
  EXPECT_TRUE(app_.call("backup_create", {{"dir", (data_ / "bk").string()}, {"passphrase", "pass"},
                                          {"name", "a.db"}, {"key", kKey}})
                  .ok);
}

TEST_F(Robustness, BackupCommandsRefuseFoldersAndFilesThatAreNotFullPaths) {
  const std::string folder = "Backup folder must be an absolute path";
  const std::string file = "Backup file path must be absolute";
  // A file the relative names below would reach from the process's folder.
  std::ofstream(scratch_ / "vorna-backup-here.vbk") << "kept";
  fs::copy_file(backup_, scratch_ / "vorna-backup-copy.vbk");
  const auto cwd_before = tree_of(scratch_);

  for (const std::string dir : {"", "rel", "./rel", "C:\\backups", "c:backups"}) {
    auto made = app_.call("backup_create", {{"dir", dir}, {"passphrase", "pass"},
                                            {"name", "a.db"}, {"key", kKey}});
    EXPECT_EQ(made.error(), folder) << dir;
    EXPECT_EQ(app_.call("backup_list", {{"dir", dir}}).error(), folder) << dir;
  }
  for (const std::string path : {"", "vorna-backup-here.vbk", "vorna-backup-copy.vbk",
                                 "./vorna-backup-copy.vbk", "C:\\vorna-backup-here.vbk"}) {
    EXPECT_EQ(app_.call("backup_inspect", {{"path", path}}).error(), file) << path;
    // An empty text names no backup file at all, and deleting says so first.
    EXPECT_EQ(app_.call("backup_delete", {{"path", path}}).error(),
              path.empty() ? "Only Vorna backup files can be deleted here" : file)
        << path;
    auto restored = app_.call("backup_restore", {{"path", path}, {"passphrase", "pass"},
                                                 {"name", "restored.db"}});
    EXPECT_EQ(restored.error(), file) << path;
  }
  EXPECT_EQ(tree_of(scratch_), cwd_before);
  EXPECT_FALSE(fs::exists(data_ / "restored.db"));

  // Full paths work as before, in either separator.
  EXPECT_TRUE(app_.call("backup_list", {{"dir", (data_ / "bk").string()}}).ok);
  EXPECT_TRUE(app_.call("backup_inspect", {{"path", backup_}}).ok);
}

TEST_F(Robustness, HugeArgumentsGetShortAnswersAtOnce) {
  // 100 MB for the statement, the case that once came back whole; 10 MB is as telling elsewhere
  // and keeps the suite quick.
  const std::string hundred(100u << 20, 'a');
  const std::string huge(10u << 20, 'a');
  struct Case {
    std::string label;
    std::string cmd;
    Json args;
    std::string starts;  // what the answer still begins with
  };
  const std::vector<Case> cases = {
      {"unterminated string", "db_run", {{"sql", "SELECT '" + hundred}}, "unrecognized token: \"'aaa"},
      {"long name", "db_all", {{"sql", "SELECT " + huge + " FROM t"}}, "no such column: aaa"},
      {"near text", "db_run", {{"sql", huge}}, "near \"aaa"},
      {"refused in a batch", "db_run", {{"sql", "SELECT 1; SELECT '" + huge}}, "unrecognized token"},
      {"backup folder", "backup_create",
       {{"dir", "/" + huge}, {"passphrase", "p"}, {"name", "a.db"}, {"key", kKey}},
       "Cannot create /aaa"},
      {"backup list", "backup_list", {{"dir", "/" + huge}}, "Cannot read /aaa"},
      {"wrong type", "close_guard_set", {{"enabled", huge}}, "invalid args `enabled`"},
      {"store name", "plugin:store|get", {{"path", huge}, {"key", "k"}}, "Invalid store name: aaa"},
  };
  for (const auto& c : cases) {
    // What is checked is the answer's size, not the time: carrying the argument itself takes what
    // it takes on a busy machine, but nothing as large as the question comes back.
    // Straight to the dispatcher: send() would first print the whole argument for its messages.
    std::optional<Answer> a = c.cmd.rfind("plugin:", 0) == 0 ? send(c.cmd, c.args)
                                                               : app_.call(c.cmd, c.args);
    ASSERT_TRUE(a.has_value()) << c.label;
    ASSERT_FALSE(a->ok) << c.label;
    const std::string text = a->value.get<std::string>();
    EXPECT_LT(text.size(), 1000u) << c.label << ": " << text.substr(0, 200);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << c.label << ": " << text.substr(0, 200);
    EXPECT_NE(text.find("\u2026"), std::string::npos) << c.label << ": " << text;

  }
  // The echoed statement keeps its place and the offset after it.
  auto a = app_.call("db_all", {{"sql", "SELECT " + huge + " FROM t"}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error().find("\u2026 at offset 7"), std::string::npos);
  // So does an unknown command's name.
  EXPECT_EQ(not_found_message(huge), "Command " + huge.substr(0, kQuoteLimit) + "\u2026 not found");
}

TEST_F(Robustness, LinksInsideTheDataFolderLeadNowhereOutsideIt) {
  const std::string rule = "Database path must be relative to the app data directory";
  fs::create_symlink(outside_.path(), data_ / "out");
  fs::create_symlink(outside_.path() / "not-there.db", data_ / "dangling.db");
  fs::create_directories(data_ / "sub");
  fs::create_symlink("../../../../" + outside_.path().filename().string(), data_ / "sub" / "up");
  before_ = tree_of(outside_.path());

  for (const std::string name : {"link.db", "out/x.db", "out/sentinel.json", "dangling.db",
                                 "sub/up/x.db", "out\\deeper\\x.db"}) {
    EXPECT_EQ(app_.call("db_open", {{"path", name}, {"key", kKey}}).error(), rule) << name;
    EXPECT_EQ(app_.call("db_file_exists", {{"name", name}}).error(), rule) << name;
    EXPECT_EQ(app_.call("db_rename_file", {{"from", "a.db"}, {"to", name}}).error(), rule) << name;
    EXPECT_EQ(app_.call("backup_create", {{"dir", (data_ / "bk").string()}, {"passphrase", "pass"},
                                          {"name", name}, {"key", kKey}})
                  .error(),
              rule)
        << name;
    EXPECT_EQ(app_.call("backup_restore", {{"path", backup_}, {"passphrase", "pass"}, {"name", name}})
                  .error(),
              rule)
        << name;
  }
  for (const std::string name : {"link.replaced", "out/x.replaced"}) {
    EXPECT_EQ(app_.call("db_delete_replaced", {{"name", name}}).error(), rule) << name;
  }
  EXPECT_EQ(tree_of(outside_.path()), before_);

  // A link that stays inside is no escape, but the file is never created through it.
  fs::create_symlink(data_ / "target.db", data_ / "inner.db");
  auto inner = app_.call("db_open", {{"path", "inner.db"}, {"key", kKey}});
  EXPECT_EQ(inner.error(), "Could not open the database file: the name is a symbolic link");
  EXPECT_FALSE(fs::exists(data_ / "target.db"));
  // A data folder reached through a link of its own is still the data folder.
  EXPECT_TRUE(app_.call("db_open", {{"path", "sub/plain.db"}, {"key", kKey}}).ok);
}

TEST(BoundedJson, RefusesNestingBeyondTheLimitAndOnlyThen) {
  const auto nest = [](size_t depth, const std::string& open, const std::string& close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "0";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_NO_THROW(parse_json_bounded(nest(kMaxJsonDepth, "[", "]")));
  EXPECT_THROW(parse_json_bounded(nest(kMaxJsonDepth + 1, "[", "]")), std::exception);
  EXPECT_THROW(parse_json_bounded(nest(kMaxJsonDepth + 1, "{\"k\":", "}")), std::exception);
  EXPECT_THROW(parse_json_bounded(nest(200000, "[", "]")), std::exception);
  // Brackets inside strings, escaped quotes included, are text and not nesting.
  const std::string brackets(100000, '[');
  const Json text = parse_json_bounded("[\"\\\"" + brackets + "\"]");
  EXPECT_EQ(text[0].get<std::string>().size(), brackets.size() + 1);
}

TEST(PasswordHashCosts, StoredHashesNamingUnboundedWorkAreRefusedBeforeAnyIsDone) {
  // Checked on the parser: were one of these run, the check would hold its thread for hours.
  const std::string tail = "$c2FsdHNhbHQ$aGFzaGhhc2g";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"m=8,t=4294967295,p=1", false},
      {"m=4194304,t=5,p=1", false},
      {"m=4194305,t=1,p=1", false},
      {"m=1048577,t=16,p=1", false},
      // Costs other programs use stay accepted, up to four passes over the largest memory.
      {"m=19456,t=2,p=1", true},
      {"m=65536,t=3,p=4", true},
      {"m=1048576,t=16,p=1", true},
      {"m=4194304,t=4,p=1", true},
  };
  for (const auto& [params, accepted] : cases) {
    EXPECT_EQ(parse_phc("$argon2id$v=19$" + params + tail).has_value(), accepted) << params;
  }
}

// ---- the command host -------------------------------------------------------------------------

struct HostRun {
  std::string out;
  std::string err;
  int status = -1;  // exit code, or -1 when it did not exit normally in time
  bool timed_out = false;
};

HostRun run_host(const std::string& input, const fs::path& data_home, std::chrono::seconds bound) {
  // A host that dies mid-input must fail the test, not end it with SIGPIPE on the next write.
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  HostRun run;
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::execl(VORNA_HOST_PATH, VORNA_HOST_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The host may answer while it is still being fed; the writer never waits on the reader.
  std::thread writer([fd = in_pipe[1], &input] {
    size_t off = 0;
    while (off < input.size()) {
      const ssize_t n = ::write(fd, input.data() + off, input.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  const auto deadline = std::chrono::steady_clock::now() + bound;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
  pid_t done = 0;
  while (!run.timed_out && (done = ::waitpid(pid, &wstatus, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (run.timed_out) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
  } else if (done == pid && WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  writer.join();
  return run;
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(CommandHostRobustness, AnswersEveryMalformedLineAndExitsCleanly) {
  TempDir home;
  Gen g(kSeed + 4);
  std::vector<std::string> lines = {
      "not json",
      "[1,2,3]",
      "\"just a string\"",
      "42",
      "null",
      "{}",
      R"({"id": 1})",
      R"({"id": {"nested": [1, {"x": null}]}, "cmd": "app_info"})",
      R"({"id": "s", "cmd": 5})",
      R"({"id": [1], "cmd": null})",
      R"({"id": true, "cmd": ["app_info"]})",
      R"({"id": 1.5, "cmd": "db_all", "args": []})",
      R"({"id": -7, "cmd": "db_all", "args": "text"})",
      R"({"id": 18446744073709551616, "cmd": "app_info"})",
      R"({"id": 1e400, "cmd": "app_info"})",
      R"({"id": 2, "cmd": "app_info", "args": {"x": "\ud800"}})",
      R"({"id": 3, "cmd": "secret_get", "args": {"name": "a\u0000b"}})",
      R"({"id": 4, "cmd": "db_file_exists", "args": {"name": "\u0000"}})",
      R"({"id": 5, "cmd": "no_such_command"})",
      R"({"id": 6, "cmd": "plugin:store|set", "args": {"path": "s.json", "key": "k", "value": [1]}})",
      R"({"id": 7, "cmd": "plugin:nothing"})",
      R"({"id": 8, "id": 9, "cmd": "app_info"})",
      "\xef\xbb\xbf{\"id\": 10, \"cmd\": \"app_info\"}",
      "{\"id\": 11, \"cmd\": \"app_info\"}\r",
      "{\"id\": 12, \"cmd\": \"db_file_exists\", \"args\": {\"name\": \"\xff\xfe\"}}",
      "{\"id\": 13, \"cmd\": \"app_info\"} trailing",
      "{\"id\": 14, \"cmd\": \"app_info\"",
      // Ten megabytes: as a value, and as a line that is not JSON at all.
      "{\"id\": 15, \"cmd\": \"db_file_exists\", \"args\": {\"name\": \"" +
          std::string(10 << 20, 'n') + "\"}}",
      std::string(10 << 20, '{'),
      // Nesting far past anything a page sends.
      "{\"id\": 16, \"cmd\": \"db_all\", \"args\": {\"sql\": \"SELECT 1\", \"params\": " +
          std::string(200000, '[') + std::string(200000, ']') + "}}",
      "{\"id\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"cmd\": 1}",
  };
  for (int i = 0; i < 20; ++i) {
    std::string garbage = g.bytes(2000);
    std::replace(garbage.begin(), garbage.end(), '\n', ' ');
    lines.push_back(garbage);
  }
  // Many requests at once, nobody waiting for answers.
  for (int i = 100; i < 600; ++i) {
    const char* cmd = i % 3 == 0 ? "db_file_exists" : i % 3 == 1 ? "app_info" : "secret_get";
    lines.push_back("{\"id\": " + std::to_string(i) + ", \"cmd\": \"" + cmd +
                    "\", \"args\": {\"name\": \"n" + std::to_string(i) + "\"}}");
  }
  std::string input;
  size_t expected = 0;
  for (const auto& l : lines) {
    input += l + "\n";
    if (l.find_first_not_of(" \t\r") != std::string::npos) ++expected;
  }
  input += "\n   \n";                             // blank lines are skipped, not answered
  input += R"({"id": 9999, "cmd": "app_info"})";  // the last line has no line end

  const HostRun run = run_host(input, home.path(), 60s);
  ASSERT_FALSE(run.timed_out) << "host did not finish; stderr: " << run.err.substr(0, 2000);
  EXPECT_EQ(run.status, 0) << "stderr: " << run.err.substr(0, 2000);

  std::set<int64_t> ids;
  const auto answers = lines_of(run.out);
  // One answer per line: a count above it means some answer was written twice.
  EXPECT_EQ(answers.size(), expected + 1);
  for (const auto& a : answers) {
    Json j;
    ASSERT_NO_THROW(j = Json::parse(a)) << a.substr(0, 300);
    ASSERT_TRUE(j.is_object()) << a.substr(0, 300);
    ASSERT_TRUE(j.contains("id")) << a.substr(0, 300);
    EXPECT_NE(j.contains("ok"), j.contains("error")) << a.substr(0, 300);
    if (j.contains("error")) {
      EXPECT_TRUE(j["error"].is_string()) << a.substr(0, 300);
    }
    if (j["id"].is_number_integer()) ids.insert(j["id"].get<int64_t>());
  }
  for (int64_t want : {3, 4, 5, 6, 7, 10, 11, 15, 9999}) EXPECT_TRUE(ids.count(want)) << want;
  for (int64_t i = 100; i < 600; ++i) EXPECT_TRUE(ids.count(i)) << i;
}

// The one case that used to end the host: its answer, and the requests after it.
TEST(CommandHostRobustness, DeeplyNestedArgumentsAreRefusedAndTheHostGoesOn) {
  TempDir home;
  const std::string input =
      "{\"id\": 1, \"cmd\": \"db_all\", \"args\": {\"sql\": \"SELECT 1\", \"params\": " +
      std::string(200000, '[') + std::string(200000, ']') + "}}\n" +
      R"({"id": 2, "cmd": "app_info"})" + "\n";
  const HostRun run = run_host(input, home.path(), 30s);
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
  const auto answers = lines_of(run.out);
  ASSERT_EQ(answers.size(), 2u) << run.out.substr(0, 500);
  const Json refused = Json::parse(answers[0]);
  EXPECT_TRUE(refused["id"].is_null());
  EXPECT_EQ(refused["error"].get<std::string>().rfind("Bad request: ", 0), 0u);
  const Json next = Json::parse(answers[1]);
  EXPECT_EQ(next["id"], 2);
  EXPECT_TRUE(next.contains("ok"));
}

}  // namespace
