/*
 * Drives the commands a page sends to PluginHost, with FakeWindows in place of the desktop and
 * LoopbackServer in place of a web site. A test hands the host a Call with a command name, JSON
 * arguments and the label of the calling window; the answer comes back through the respond
 * callback, which the helpers turn into a future. The store tests also compare the files in the
 * data folder of TestApp. The HTTP tests follow one request id through fetch, fetch_send and
 * repeated fetch_read_body calls. They declare their server before the Fixture, so the host and
 * its transfers end first.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "plugins/kv_store.h"
#include "plugins/plugins.h"
#include "support/harness.h"
#include "util/encoding.h"

using namespace vorna;
using vorna::test::Answer;
using vorna::test::read_file;
using vorna::test::TestApp;
using namespace std::chrono_literals;

namespace {

// ---- a window layer that records what it is asked ---------------------------------------------

class FakeWindows : public WindowHost {
 public:
  // Refuses a label that is already in use and otherwise records the options as they arrived, so a
  // test sees what the host passed on. A refused call changes neither list.
  Status create_window(const Json& options) override {
    std::lock_guard lk(mu);
    const std::string label = options["label"];
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) {
      return err("a window with label " + label + " already exists");
    }
    labels.push_back(label);
    created.push_back(options);
    return {};
  }
  Status show_window(const std::string& label) override {
    std::lock_guard lk(mu);
    shown.push_back(label);
    return {};
  }
  // Succeeds even for a label that is not in the list, so a "Window not found" answer in a test
  // comes from the host, not from here.
  Status close_window(const std::string& label) override {
    std::lock_guard lk(mu);
    labels.erase(std::remove(labels.begin(), labels.end(), label), labels.end());
    return {};
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lk(mu);
    return labels;
  }
  Json available_monitors() override { return monitors; }
  // Ignores the label and answers the second monitor, so a result taken from the first one shows
  // up as wrong.
  Json current_monitor(const std::string&) override { return monitors[1]; }
  Status print(const std::string& label) override {
    std::lock_guard lk(mu);
    printed.push_back(label);
    return {};
  }
  Status open_url(const std::string& url) override {
    std::lock_guard lk(mu);
    opened.push_back(url);
    return {};
  }
  // An absent target is recorded as null. That is how the tests tell an event for every window
  // from an event for one.
  bool emit(const std::optional<std::string>& target, const std::string& event,
            const Json& payload) override {
    std::lock_guard lk(mu);
    events.push_back(Json{{"target", target ? Json(*target) : Json(nullptr)},
                          {"event", event},
                          {"payload", payload}});
    return true;
  }

  // Held by the methods that touch the lists. The tests read the lists without it, once the answer
  // to the call has arrived.
  std::mutex mu;
  std::vector<std::string> labels{"main"};
  std::vector<Json> created;
  std::vector<std::string> shown, printed, opened;
  std::vector<Json> events;
  // Only the methods above hand this out, and nothing changes it, so it is read without the lock.
  // The two scale factors differ on purpose of the checks: 1 for A and 1.5 for B.
  Json monitors = Json::parse(R"([
    {"name":"A","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},"scaleFactor":1},
    {"name":"B","position":{"x":1920,"y":0},"size":{"width":2560,"height":1440},"scaleFactor":1.5}])");
};

struct Fixture {
  TestApp app;
  FakeWindows windows;
  // Declared last, so it is built after the app and the windows it refers to and destroyed before
  // them. The pointer lets a test close the host early with reset.
  std::unique_ptr<PluginHost> host = std::make_unique<PluginHost>(app.ctx(), windows);

  // Begins a call and returns at once, for tests that need several calls open or want to see one
  // still waiting. The callback shares ownership of the promise, which therefore lives until the
  // host lets go of the callback. A promise takes one value, so a second answer to the same call
  // would throw.
  std::future<Answer> start(const std::string& name, const Json& args = Json::object(),
                            const std::string& window = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c;
    c.name = name;
    c.args = args;
    c.window = window;
    c.respond = [promise](bool ok, const Json& v) { promise->set_value(Answer{ok, v}); };
    // A false result means the host did not take the call and will not answer it. Answering here
    // keeps the future from waiting without end.
    if (!host->handle(std::move(c))) promise->set_value(Answer{false, Json("not a plugin call")});
    return future;
  }
  // Waits up to 20 seconds. An answer that does not come turns into a failed Answer, so the test
  // reports it instead of hanging.
  Answer call(const std::string& name, const Json& args = Json::object(),
              const std::string& window = "main") {
    auto f = start(name, args, window);
    if (f.wait_for(20s) != std::future_status::ready) return Answer{false, Json("no answer")};
    return f.get();
  }
};

}  // namespace

// ---- capability --------------------------------------------------------------------------------

TEST(PluginCapability, OnlyMainAndCustomerWindowsMayCallPlugins) {
  Fixture f;
  struct Case {
    const char* window;
    const char* cmd;
    bool allowed;
  } cases[] = {
      {"main", "plugin:store|keys", true},
      {"customer", "plugin:store|keys", true},
      {"x", "plugin:store|keys", false},
      {"Main", "plugin:store|keys", false},
      {"main2", "plugin:event|emit", false},
      {"", "plugin:window|get_all_windows", false},
      {"customer", "plugin:window|get_all_windows", true},
  };
  for (const auto& c : cases) {
    // Holds the arguments of both the store and the event commands, so an allowed call cannot fail
    // for a missing one.
    Json args = {{"path", "s.json"}, {"event", "e"}};
    auto a = f.call(c.cmd, args, c.window);
    if (c.allowed) {
      EXPECT_TRUE(a.ok) << c.window << " " << c.cmd << ": " << a.error();
    } else {
      // Labels must match exactly: "Main" and "main2" are refused although they resemble a
      // permitted one.
      EXPECT_EQ(a.error(), std::string(c.cmd) + " not allowed on window \"" + c.window + "\"");
    }
  }
  EXPECT_TRUE(f.windows.events.empty()) << "a refused emit must not reach the windows";
}

TEST(PluginCapability, CommandsOutsideTheGrantAreRefused) {
  Fixture f;
  // Dialogs are for native code only; moving and focusing windows is not granted.
  for (const char* cmd : {"plugin:dialog|open", "plugin:dialog|save", "plugin:window|set_focus",
                          "plugin:window|set_position", "plugin:window|hide", "plugin:fs|read_file",
                          "plugin:store", "plugin:|", "plugin:opener|open_path"}) {
    // Names with no command after the plugin, or with nothing but the separator, get the same
    // refusal as a real command that is not granted.
    auto a = f.call(cmd);
    EXPECT_EQ(a.error(), std::string(cmd) + " not allowed on window \"main\"") << cmd;
  }
  // Granted, but not offered by this shell.
  EXPECT_EQ(f.call("plugin:menu|new").error(), "Command plugin:menu|new not found");

  // A name without the "plugin:" prefix is left to others: handle returns false and must not call
  // respond, or the page would get two answers.
  Call c;
  c.name = "app_info";
  c.respond = [](bool, const Json&) { ADD_FAILURE() << "answered a program command"; };
  EXPECT_FALSE(f.host->handle(c));
}

// ---- store -------------------------------------------------------------------------------------

TEST(PluginStore, OperationsAndFileRoundTrip) {
  const char* name = "vorna-desktop-store.json";
  // Lives outside the inner block, so the data folder is still there when the second host opens
  // it.
  TestApp app;
  FakeWindows windows;
  {
    PluginHost host(app.ctx(), windows);
    // Adds the store name to the arguments of each operation and waits for the answer, so these
    // steps run strictly one after another.
    auto call = [&](const std::string& op, Json args) {
      args["path"] = name;
      auto p = std::make_shared<std::promise<Answer>>();
      auto fut = p->get_future();
      host.handle(Call{"plugin:store|" + op, args, "main",
                       [p](bool ok, const Json& v) { p->set_value(Answer{ok, v}); }});
      return fut.get();
    };
    ASSERT_TRUE(call("load", Json::object()).ok);
    // "exists" separates a key that is absent from a key stored with null; "value" is null in both
    // cases.
    EXPECT_EQ(call("get", {{"key", "settings"}}).value, (Json{{"exists", false}, {"value", nullptr}}));
    Json settings = {{"lockMinutes", 15}, {"install", {{"mode", "offline"}}}, {"name", "Ọjà ₦"}};
    ASSERT_TRUE(call("set", {{"key", "settings"}, {"value", settings}}).ok);
    ASSERT_TRUE(call("set", {{"key", "nothing"}, {"value", nullptr}}).ok);
    EXPECT_EQ(call("get", {{"key", "settings"}}).value["value"], settings);
    EXPECT_EQ(call("get", {{"key", "nothing"}}).value, (Json{{"exists", true}, {"value", nullptr}}));
    EXPECT_EQ(call("has", {{"key", "nothing"}}).value, true);
    // The order is that of insertion; sorted, "nothing" would come first.
    EXPECT_EQ(call("keys", Json::object()).value, (Json{"settings", "nothing"}));
    EXPECT_EQ(call("length", Json::object()).value, 2);
    EXPECT_EQ(call("entries", Json::object()).value[0], (Json{"settings", settings}));
    EXPECT_EQ(call("delete", {{"key", "nothing"}}).value, true);
    EXPECT_EQ(call("delete", {{"key", "nothing"}}).value, false);
    // Leaving out the value is an error, while an explicit null was stored above.
    auto missing_value = call("set", {{"key", "k"}});
    EXPECT_EQ(missing_value.error(),
              "invalid args `value` for command `plugin:store|set`: command plugin:store|set "
              "missing required key value");

    // Saved automatically: the file already holds the record, as a JSON object.
    Json on_disk = Json::parse(read_file(app.data_dir() / name));
    // No save was called, and the deleted key is gone from the file as well.
    EXPECT_EQ(on_disk, (Json{{"settings", settings}}));
  }
  // A new process reads it back.
  PluginHost again(app.ctx(), windows);
  auto p = std::make_shared<std::promise<Answer>>();
  auto fut = p->get_future();
  // Asks without a load first: the store is opened by the first operation that names it. The
  // customer window reads the same data as the main one.
  again.handle(Call{"plugin:store|get", {{"path", name}, {"key", "settings"}}, "customer",
                    [p](bool ok, const Json& v) { p->set_value(Answer{ok, v}); }});
  auto a = fut.get();
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value["value"]["name"], "Ọjà ₦");

  // Nothing but the store file is left in the folder: the temporary siblings were renamed away.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(app.data_dir())) {
    files.push_back(e.path().filename().string());
  }
  // Comparing the whole listing catches a leftover of any name.
  EXPECT_EQ(files, std::vector<std::string>{name});
}

TEST(PluginStore, WithoutAutoSaveOnlySaveWrites) {
  Fixture f;
  const auto file = f.app.data_dir() / "s.json";
  // The defaults fill the store when there is no file yet, so the key "a" exists before anything
  // is set.
  ASSERT_TRUE(f.call("plugin:store|load", {{"path", "s.json"}, {"autoSave", false},
                                           {"defaults", {{"a", 1}}}}).ok);
  ASSERT_TRUE(f.call("plugin:store|set", {{"path", "s.json"}, {"key", "b"}, {"value", 2}}).ok);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(f.call("plugin:store|save", {{"path", "s.json"}}).ok);
  // The save writes the whole record, defaults included, not only what was set.
  EXPECT_EQ(Json::parse(read_file(file)), (Json{{"a", 1}, {"b", 2}}));

  // Changed on disk by someone else: reload takes the file; reset goes back to the defaults.
  std::ofstream(file) << R"({"c": 3})";
  ASSERT_TRUE(f.call("plugin:store|reload", {{"path", "s.json"}}).ok);
  // The file replaces the record in memory: the earlier "a" and "b" are gone, and the defaults are
  // not mixed in.
  EXPECT_EQ(f.call("plugin:store|keys", {{"path", "s.json"}}).value, (Json{"c"}));
  ASSERT_TRUE(f.call("plugin:store|reset", {{"path", "s.json"}}).ok);
  // Only the default entry is left; "c", read from the file, goes too.
  EXPECT_EQ(f.call("plugin:store|entries", {{"path", "s.json"}}).value,
            Json::array({Json::array({"a", 1})}));
}

// The page saves its settings with a set (written at once, with automatic saving) and a save; the
// save of data already on disk must not write and sync the file a second time.
TEST(PluginStore, ASaveAfterAnAutomaticWriteWritesNothingMore) {
  Fixture f;
  const auto file = f.app.data_dir() / "s.json";
  struct stat before {}, after {};
  ASSERT_TRUE(f.call("plugin:store|load", {{"path", "s.json"}, {"autoSave", true}}).ok);
  ASSERT_TRUE(f.call("plugin:store|set", {{"path", "s.json"}, {"key", "a"}, {"value", 1}}).ok);
  // The inode number is taken after the set has written the file, and compared with the one after
  // the save.
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(f.call("plugin:store|save", {{"path", "s.json"}}).ok);
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Every write replaces the file through a renamed sibling, so a new write is a new file.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Json::parse(read_file(file)), (Json{{"a", 1}}));

  // A file lost meanwhile is written again by the next change.
  std::filesystem::remove(file);
  // Only "b" is set, yet "a" has to return with it: the record is kept in memory and written
  // whole.
  ASSERT_TRUE(f.call("plugin:store|set", {{"path", "s.json"}, {"key", "b"}, {"value", 2}}).ok);
  EXPECT_EQ(Json::parse(read_file(file)), (Json{{"a", 1}, {"b", 2}}));
}

TEST(PluginStore, ManyUnawaitedSetsLandInCallOrder) {
  Fixture f;
  std::vector<std::future<Answer>> pending;
  // None of the 200 calls is waited for before the next begins. Were they reordered, an earlier
  // number could be the last one written.
  for (int i = 0; i < 200; ++i) {
    pending.push_back(f.start("plugin:store|set", {{"path", "o.json"}, {"key", "n"}, {"value", i}}));
  }
  for (auto& p : pending) ASSERT_TRUE(p.get().ok);
  EXPECT_EQ(f.call("plugin:store|get", {{"path", "o.json"}, {"key", "n"}}).value["value"], 199);
  // The file is checked as well as the memory, since writes in the wrong order could leave an
  // older value on disk.
  EXPECT_EQ(Json::parse(read_file(f.app.data_dir() / "o.json"))["n"], 199);
}

TEST(PluginStore, NamesMustBePlainFileNames) {
  Fixture f;
  // Both kinds of slash, a colon, a control character, the two folder names and an empty name are
  // refused. The error repeats the name as given.
  for (const char* bad : {"", ".", "..", "../x.json", "a/b.json", "a\\b.json", "/etc/passwd",
                          "c:x.json", "x\n.json"}) {
    auto a = f.call("plugin:store|set", {{"path", bad}, {"key", "k"}, {"value", 1}});
    EXPECT_EQ(a.error(), std::string("Invalid store name: ") + bad) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(f.app.root() / "x.json"));
  // Only the exact names "." and ".." are special; a file name may begin with two dots.
  EXPECT_TRUE(f.call("plugin:store|set", {{"path", "..x.json"}, {"key", "k"}, {"value", 1}}).ok);
}

TEST(PluginStore, AnUnreadableFileIsNeverOverwritten) {
  Fixture f;
  std::filesystem::create_directories(f.app.data_dir());
  // The last two are valid JSON but not objects, so they cannot serve as a store either. Each must
  // stay byte for byte as it was, because writing a new record would destroy what the file still
  // holds.
  for (const char* text : {"{not json", "[1, 2]", "\"text\""}) {
    const auto file = f.app.data_dir() / "bad.json";
    std::ofstream(file) << text;
    auto a = f.call("plugin:store|set", {{"path", "bad.json"}, {"key", "k"}, {"value", 1}});
    EXPECT_FALSE(a.ok) << text;
    EXPECT_NE(a.error().find("Store file bad.json"), std::string::npos) << a.error();
    EXPECT_EQ(read_file(file), text);
  }
  // An empty file holds nothing to lose.
  std::ofstream(f.app.data_dir() / "empty.json") << "";
  EXPECT_TRUE(f.call("plugin:store|set", {{"path", "empty.json"}, {"key", "k"}, {"value", 1}}).ok);
}

// ---- events, opener, windows, printing ---------------------------------------------------------

TEST(PluginEvents, EmitReachesEveryWindowAndEmitToOne) {
  Fixture f;
  Json state = {{"stage", "items"}, {"total", 1500.5}};
  ASSERT_TRUE(f.call("plugin:event|emit_to",
                     {{"target", "customer"}, {"event", "vorna:customer-display"}, {"payload", state}})
                  .ok);
  // The payload is left out here and has to arrive as null. The call comes from the customer
  // window, which may emit too.
  ASSERT_TRUE(f.call("plugin:event|emit", {{"event", "vorna:customer-display-hello"}}, "customer").ok);
  ASSERT_EQ(f.windows.events.size(), 2u);
  EXPECT_EQ(f.windows.events[0],
            (Json{{"target", "customer"}, {"event", "vorna:customer-display"}, {"payload", state}}));
  EXPECT_EQ(f.windows.events[1], (Json{{"target", nullptr},
                                       {"event", "vorna:customer-display-hello"},
                                       {"payload", nullptr}}));
  // Colons and hyphens are accepted above, while an empty name, a space, angle brackets and a line
  // break are not.
  for (const char* bad : {"", "a b", "x<script>", "ev\n"}) {
    EXPECT_FALSE(f.call("plugin:event|emit", {{"event", bad}}).ok) << bad;
  }
  // Still two: none of the refused names reached the windows.
  EXPECT_EQ(f.windows.events.size(), 2u);
}

TEST(PluginOpener, OnlyWebMailAndPhoneLinksReachTheSystem) {
  Fixture f;
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://vorna.example/help", true},  {"http://127.0.0.1:8080/", true},
      {"HTTPS://EXAMPLE.COM/", true},        {"mailto:help@vorna.example?subject=Hi", true},
      {"tel:+2348012345678", true},          {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},         {"ftp://example.com/", false},
      {"data:text/html,hi", false},          {"https://", false},
      {"/index.html", false},                {"https://a.example/\nfile:///x", false},
  };
  for (const auto& c : cases) {
    auto a = f.call("plugin:opener|open_url", {{"url", c.url}});
    EXPECT_EQ(a.ok, c.ok) << c.url << ": " << a.error();
    if (!c.ok) {
      EXPECT_EQ(a.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
  std::vector<std::string> expected;
  for (const auto& c : cases) if (c.ok) expected.push_back(c.url);
  // Links must arrive in order and unchanged, upper-case letters included.
  EXPECT_EQ(f.windows.opened, expected);
}

TEST(PluginWindows, CustomerDisplayWindowLifecycle) {
  Fixture f;
  EXPECT_EQ(f.call("plugin:window|available_monitors").value.size(), 2u);
  EXPECT_EQ(f.call("plugin:window|current_monitor").value["name"], "B");
  // The scale factor is that of the current monitor, B.
  EXPECT_EQ(f.call("plugin:window|scale_factor").value, 1.5);

  // These are the bounds of monitor B divided by its scale of 1.5: 1920 becomes 1280, 2560 becomes
  // 1706.67 and 1440 becomes 960.
  Json options = {{"label", "customer"}, {"url", "index.html"}, {"title", "Customer display"},
                  {"x", 1280},           {"y", 0},              {"width", 1706.67},
                  {"height", 960},       {"fullscreen", true},  {"decorations", false},
                  {"focus", false}};
  auto made = f.call("plugin:webview|create_webview_window", {{"options", options}});
  ASSERT_TRUE(made.ok) << made.error();
  ASSERT_EQ(f.windows.created.size(), 1u);
  EXPECT_EQ(f.windows.created[0]["fullscreen"], true);
  EXPECT_EQ(f.windows.created[0]["decorations"], false);
  EXPECT_EQ(f.windows.created[0]["width"], 1706.67);
  EXPECT_EQ(f.call("plugin:window|get_all_windows").value, (Json{"main", "customer"}));
  EXPECT_TRUE(f.call("plugin:window|show", {{"label", "customer"}}).ok);
  EXPECT_EQ(f.windows.shown, std::vector<std::string>{"customer"});
  EXPECT_TRUE(f.call("plugin:window|close", {{"label", "customer"}}).ok);
  EXPECT_EQ(f.call("plugin:window|get_all_windows").value, (Json{"main"}));
  // The host has to look the label up itself, because the fake closes unknown labels without
  // complaint.
  EXPECT_EQ(f.call("plugin:window|close", {{"label", "customer"}}).error(),
            "Window not found: customer");

  // A window never loads another origin, and labels stay plain.
  for (const char* url : {"https://evil.example/", "//evil.example/x", "javascript:alert(1)",
                          "file:///etc/passwd", "data:text/html,x"}) {
    // "//evil.example/x" has no scheme, yet a browser would resolve it to another host.
    Json o = {{"label", "w"}, {"url", url}};
    auto a = f.call("plugin:webview|create_webview_window", {{"options", o}});
    EXPECT_EQ(a.error(), std::string("A window may only load the application's own pages: ") + url);
  }
  for (const char* label : {"", "a b", "<x>"}) {
    Json o = {{"label", label}};
    EXPECT_FALSE(f.call("plugin:webview|create_webview_window", {{"options", o}}).ok) << label;
  }
  Json bad_size = {{"label", "w"}, {"width", "wide"}};
  EXPECT_EQ(f.call("plugin:webview|create_webview_window", {{"options", bad_size}}).error(),
            "Window width must be a number");
  // Still the one window from above: the refused options stopped at the host.
  EXPECT_EQ(f.windows.created.size(), 1u);
}

TEST(PluginWindows, APagePrintsItself) {
  Fixture f;
  // The label in the arguments names "main", but the customer window asked, so the customer window
  // is the one printed.
  EXPECT_TRUE(f.call("plugin:webview|print", {{"label", "main"}}, "customer").ok);
  EXPECT_TRUE(f.call("plugin:webview|print", Json::object(), "main").ok);
  EXPECT_EQ(f.windows.printed, (std::vector<std::string>{"customer", "main"}));
}

// ---- HTTP --------------------------------------------------------------------------------------

namespace {

// A small HTTP/1.1 server on 127.0.0.1 for the client tests. One thread per connection; every
// answer closes the connection.
class LoopbackServer {
 public:
  LoopbackServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    // getsockname then tells which port it was.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      throw std::runtime_error("cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and the port is known.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  // The flag is set before the socket is shut down, so the accept call that then fails finds it
  // and ends the loop. The accept thread is joined before the workers, because it is the one that
  // adds to their list.
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    accept_thread_.join();
    for (auto& t : workers_) t.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  struct Req {
    std::string method, target, head, body;
    // The name must be given in lower case. It is searched for in a lower-case copy, and the value
    // is cut from the original at the same position, so its case survives. The 3 covers the line
    // break before the name and the colon after it: for "x-custom" the value starts 11 characters
    // after the match.
    std::string header(const std::string& name) const {
      std::string lower_head = head;
      std::transform(lower_head.begin(), lower_head.end(), lower_head.begin(), ::tolower);
      size_t p = lower_head.find("\r\n" + name + ":");
      if (p == std::string::npos) return "";
      size_t s = p + 3 + name.size();
      size_t e = head.find("\r\n", s);
      std::string v = head.substr(s, e - s);
      return v.substr(v.find_first_not_of(' '));
    }
  };

  void accept_loop() {
    while (!stop_) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Accept fails once the destructor has shut the socket down. Other failures are retried.
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      // The worker owns the connection and closes it when serve returns. With a thread for each
      // connection, one held open does not block the next.
      workers_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }

  // send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a closed
  // connection into an error; without it the signal would end the test process.
  static bool send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // Waits until the client goes away or the server stops.
  void hold(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // Wakes every 20 ms to look at stop_, so the destructor does not wait for a client that
      // stays connected. The byte is only peeked at; a result of zero or less means the client has
      // gone.
      if (::poll(&p, 1, 20) > 0) {
        char b;
        if (::recv(fd, &b, 1, MSG_PEEK) <= 0) return;
      }
    }
  }

  void serve(int fd) {
    std::string data;
    char buf[65536];
    size_t head_end;
    // The blank line may arrive split over two reads, so the whole text is searched again after
    // each one.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    Req r;
    // Keeps the line break of the last header, which header() needs to find where that value ends.
    r.head = data.substr(0, head_end + 2);
    std::istringstream first(r.head);
    first >> r.method >> r.target;
    size_t want = 0;
    // Without a length the body is taken as empty; the part of it that came along with the headers
    // is counted below.
    if (auto cl = r.header("content-length"); !cl.empty()) want = std::stoul(cl);
    r.body = data.substr(head_end + 4);
    while (r.body.size() < want) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      r.body.append(buf, static_cast<size_t>(n));
    }
    respond(fd, r);
  }

  // Text passed as extra must be whole header lines, each with its own line break, since the blank
  // line that ends the headers follows directly.
  static std::string reply(int status, const std::string& reason, const std::string& body,
                           const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }

  void respond(int fd, const Req& r) {
    const std::string& t = r.target;
    // Only the start is compared, so a query string may follow. The request is described back as
    // JSON, with the body in base64 because raw bytes need not be valid text.
    if (t.rfind("/echo", 0) == 0) {
      Json j = {{"method", r.method},
                {"target", t},
                {"contentType", r.header("content-type")},
                {"custom", r.header("x-custom")},
                {"empty", r.head.find("\r\nX-Empty:") != std::string::npos},
                {"body64", base64_encode(reinterpret_cast<const uint8_t*>(r.body.data()),
                                         r.body.size())}};
      std::string answer = reply(200, "OK", dump_json(j),
                                 "Content-Type: application/json\r\nSet-Cookie: a=1\r\n"
                                 "Set-Cookie: b=2\r\n");
      // A HEAD answer carries the headers of the GET answer and no body.
      if (r.method == "HEAD") answer = answer.substr(0, answer.find("\r\n\r\n") + 4);
      send_all(fd, answer);
    } else if (t == "/teapot") {
      send_all(fd, reply(418, "I'm a teapot", "short and stout"));
    } else if (t == "/redirect") {
      send_all(fd, reply(302, "Found", "", "Location: /echo?from=redirect\r\n"));
    } else if (t == "/stream") {
      // 6 MiB, more than the client buffers, so reading has to keep the transfer going.
      std::string block(64 * 1024, '\0');
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(96 * block.size()) +
                         "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      if (!send_all(fd, head)) return;
      for (int i = 0; i < 96; ++i) {
        // Each block starts 31 higher than the one before, modulo 256: block 1 begins with 31 and
        // block 9 with 279 - 256 = 23. No two of the 96 blocks begin alike, so a lost or swapped
        // block shows.
        for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>((i * 31 + k) & 0xff);
        if (!send_all(fd, block)) return;
      }
    } else if (t == "/hang") {
      hold(fd);
    } else if (t == "/partial") {
      // Announces 100000 bytes but sends five, so the client gets a first chunk and then waits for
      // more.
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\nfirst");
      hold(fd);
    } else {
      send_all(fd, reply(404, "Not Found", "no"));
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  // Atomic because the thread that destroys the server sets it while the accept thread and the
  // workers read it.
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::vector<std::thread> workers_;
};

// What fetch_all gathered. An empty error means every step succeeded; otherwise the body holds
// what had arrived by then.
struct Response {
  Answer head;
  std::string body;
  size_t chunks = 0;
  std::string error;
};

// Runs a request from start to end: fetch gives an id, fetch_send waits for status and headers,
// and fetch_read_body is repeated until it reports done. The first failed step ends it and leaves
// its message in error.
Response fetch_all(Fixture& f, const Json& request) {
  Response out;
  auto rid = f.call("plugin:http|fetch", request);
  if (!rid.ok) {
    out.error = rid.error();
    return out;
  }
  out.head = f.call("plugin:http|fetch_send", {{"rid", rid.value}});
  if (!out.head.ok) {
    out.error = out.head.error();
    return out;
  }
  for (;;) {
    auto chunk = f.call("plugin:http|fetch_read_body", {{"rid", rid.value}});
    if (!chunk.ok) {
      out.error = chunk.error();
      return out;
    }
    if (chunk.value["done"] == true) return out;
    auto bytes = base64_decode_strict(chunk.value["data"].get<std::string>());
    out.body.append(bytes->begin(), bytes->end());
    ++out.chunks;
  }
}

Json header_values(const Json& headers, const std::string& name) {
  Json out = Json::array();
  // Collects repeated headers as separate values in the order received. The match is exact, so
  // callers pass the lower-case name.
  for (const auto& h : headers) if (h[0] == name) out.push_back(h[1]);
  return out;
}

}  // namespace

TEST(PluginHttp, MethodsHeadersAndTextBodies) {
  LoopbackServer server;
  Fixture f;
  auto get = fetch_all(f, {{"url", server.url("/echo?q=1")},
                           {"headers", {{"X-Custom", "  padded value "}, {"X-Empty", ""}}}});
  ASSERT_EQ(get.error, "");
  EXPECT_EQ(get.head.value["status"], 200);
  EXPECT_EQ(get.head.value["statusText"], "OK");
  EXPECT_EQ(get.head.value["url"], server.url("/echo?q=1"));
  EXPECT_EQ(header_values(get.head.value["headers"], "set-cookie"), (Json{"a=1", "b=2"}));
  Json echoed = Json::parse(get.body);
  EXPECT_EQ(echoed["method"], "GET");
  // The test server strips only leading blanks, so the missing blank at the end shows that the
  // client trims the value.
  EXPECT_EQ(echoed["custom"], "padded value");
  // curl drops a header with nothing after the colon unless it is written in a special form, so an
  // empty value needs its own check.
  EXPECT_EQ(echoed["empty"], true);

  // The method is accepted in any case and sent in capitals, as "post" shows. The headers are
  // given as a list of pairs here and as an object in the GET above; both forms must work.
  for (const char* method : {"post", "PUT", "PATCH", "DELETE"}) {
    auto r = fetch_all(f, {{"url", server.url("/echo")},
                           {"method", method},
                           {"headers", Json::array({Json::array({"Content-Type", "application/json"})})},
                           {"body", {{"type", "text"}, {"text", R"({"a":"₦1"})"}}}});
    ASSERT_EQ(r.error, "") << method;
    Json e = Json::parse(r.body);
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(e["method"], upper);
    EXPECT_EQ(e["contentType"], "application/json");
    auto sent = base64_decode_strict(e["body64"].get<std::string>());
    EXPECT_EQ(std::string(sent->begin(), sent->end()), R"({"a":"₦1"})");
  }

  // A POST without a body is still a POST, with an empty body.
  auto empty_post = fetch_all(f, {{"url", server.url("/echo")}, {"method", "POST"}});
  ASSERT_EQ(empty_post.error, "");
  EXPECT_EQ(Json::parse(empty_post.body)["body64"], "");

  // The answer announces the length of the GET body but sends none, so the client must not wait
  // for it.
  auto head = fetch_all(f, {{"url", server.url("/echo")}, {"method", "HEAD"}});
  ASSERT_EQ(head.error, "");
  EXPECT_EQ(head.head.value["status"], 200);
  EXPECT_EQ(head.body, "");
}

TEST(PluginHttp, BinaryAndMultipartBodies) {
  LoopbackServer server;
  Fixture f;
  // Zero bytes, a line break and bytes that are not valid UTF-8 would show any handling of the
  // body as text.
  Bytes raw = {0, 1, 2, 0xff, 0xfe, 0, '\r', '\n', 0x80};
  auto bytes = fetch_all(f, {{"url", server.url("/echo")},
                             {"method", "PUT"},
                             {"body", {{"type", "bytes"}, {"data", base64_encode(raw)}}}});
  ASSERT_EQ(bytes.error, "");
  Json e = Json::parse(bytes.body);
  EXPECT_EQ(e["body64"], base64_encode(raw));
  EXPECT_EQ(e["contentType"], "") << "curl must not label raw bytes as a form";

  Bytes png = {0x89, 'P', 'N', 'G', 0, 0};
  auto form = fetch_all(
      f, {{"url", server.url("/echo")},
          {"method", "POST"},
          {"headers", {{"Content-Type", "application/json"}}},
          {"body", {{"type", "form"},
                    {"parts", Json::array({{{"name", "has_sku"}, {"value", "true"}},
                                           {{"name", "file"},
                                            {"data", base64_encode(png)},
                                            {"filename", "items.csv"},
                                            {"contentType", "text/csv"}}})}}}});
  ASSERT_EQ(form.error, "");
  Json fe = Json::parse(form.body);
  const std::string type = fe["contentType"];
  // The page's own Content-Type has to give way: a multipart body can only be split with the
  // boundary named in this header, and the client chooses that.
  EXPECT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  auto body = base64_decode_strict(fe["body64"].get<std::string>());
  std::string text(body->begin(), body->end());
  // The plain field has no type line between its name and its value. The file part below carries
  // the given type, and its data arrives as raw bytes, not as base64.
  EXPECT_NE(text.find("name=\"has_sku\"\r\n\r\ntrue\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"file\"; filename=\"items.csv\"\r\nContent-Type: text/csv\r\n\r\n" +
                      std::string(png.begin(), png.end())),
            std::string::npos);
}

TEST(PluginHttp, StatusRedirectAndBadRequests) {
  LoopbackServer server;
  Fixture f;
  auto tea = fetch_all(f, {{"url", server.url("/teapot")}});
  ASSERT_EQ(tea.error, "");
  // An error status is an ordinary answer with a body; only a failed transfer is an error.
  EXPECT_EQ(tea.head.value["status"], 418);
  EXPECT_EQ(tea.head.value["statusText"], "I'm a teapot");
  EXPECT_EQ(tea.body, "short and stout");

  auto moved = fetch_all(f, {{"url", server.url("/redirect")}});
  ASSERT_EQ(moved.error, "");
  EXPECT_EQ(moved.head.value["status"], 200);
  // The address reported is the one after the redirect, not the one asked for.
  EXPECT_EQ(moved.head.value["url"], server.url("/echo?from=redirect"));

  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {{{"url", "file:///etc/passwd"}}, "url not allowed on the configured scope: file:///etc/passwd"},
      {{{"url", "ftp://127.0.0.1/"}}, "url not allowed on the configured scope: ftp://127.0.0.1/"},
      {{{"url", "data:text/plain,hi"}}, "url not allowed on the configured scope: data:text/plain,hi"},
      {{{"url", "127.0.0.1/echo"}}, "url not allowed on the configured scope: 127.0.0.1/echo"},
      {{{"url", "https://"}}, "url not allowed on the configured scope: https://"},
      {{{"url", server.url("/echo")}, {"headers", {{"X-A", "1\r\nX-Injected: 1"}}}},
       "Invalid value for header X-A"},
      {{{"url", server.url("/echo")}, {"headers", {{"Bad Name", "1"}}}}, "Invalid header name: Bad Name"},
      {{{"url", server.url("/echo")}, {"method", "GE T"}}, "Invalid HTTP method: GE T"},
      {{{"url", server.url("/echo")}, {"method", "TRACE"}}, "HTTP method TRACE is not allowed"},
      {{{"url", server.url("/echo")}, {"body", {{"type", "text"}, {"text", "x"}}}},
       "Request with GET/HEAD method cannot have body."},
      {{{"url", server.url("/echo")}, {"method", "PUT"}, {"body", {{"type", "bytes"}, {"data", "YQ"}}}},
       "A bytes body must be base64"},
      {{{"url", 5}}, "invalid args `url` for command `plugin:http|fetch`: invalid type: integer `5`, "
                     "expected a string"},
  };
  // These are refused by fetch itself, before any id is given out or fetch_send is called.
  for (const auto& c : cases) {
    EXPECT_EQ(f.call("plugin:http|fetch", c.request).error(), c.error) << c.request.dump();
  }

  EXPECT_EQ(f.call("plugin:http|fetch_send", {{"rid", 987654}}).error(), "Unknown request id 987654");
  auto rid = f.call("plugin:http|fetch", {{"url", server.url("/echo")}}).value;
  ASSERT_TRUE(f.call("plugin:http|fetch_send", {{"rid", rid}}).ok);
  // An id can be sent once; a second attempt is refused instead of repeating the request.
  EXPECT_EQ(f.call("plugin:http|fetch_send", {{"rid", rid}}).error(),
            "Request " + dump_json(rid) + " was already sent");

  // Nobody listening: a failure message, and the client goes on working.
  int closed_port;
  {
    LoopbackServer gone;
    closed_port = std::stoi(gone.url("").substr(17));
  }
  auto refused = fetch_all(f, {{"url", "http://127.0.0.1:" + std::to_string(closed_port) + "/"}});
  EXPECT_FALSE(refused.error.empty());
  EXPECT_EQ(fetch_all(f, {{"url", server.url("/teapot")}}).head.value["status"], 418);
}

TEST(PluginHttp, LargeBodiesStreamInChunks) {
  LoopbackServer server;
  Fixture f;
  auto r = fetch_all(f, {{"url", server.url("/stream")}});
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.body.size(), 96u * 64 * 1024);
  // 6,291,456 bytes in reads of at most 262,144 need at least 24.
  EXPECT_GE(r.chunks, 24u);  // 256 KiB at most per read
  for (int i = 0; i < 96; ++i) {
    // The first, one inner and the last byte of each 64 KiB block are enough to notice a shift or
    // a gap.
    for (size_t k : {size_t{0}, size_t{777}, size_t{65535}}) {
      ASSERT_EQ(static_cast<unsigned char>(r.body[i * 65536 + k]), (i * 31 + k) & 0xff);
    }
  }
}

TEST(PluginHttp, CancelRejectsPendingCallsWithRequestCancelled) {
  LoopbackServer server;
  Fixture f;
  // Before the answer has arrived.
  auto rid = f.call("plugin:http|fetch", {{"url", server.url("/hang")}}).value;
  auto send = f.start("plugin:http|fetch_send", {{"rid", rid}});
  // Still waiting after 200 ms: the call is truly open when the cancel arrives.
  EXPECT_EQ(send.wait_for(200ms), std::future_status::timeout);
  ASSERT_TRUE(f.call("plugin:http|fetch_cancel", {{"rid", rid}}).ok);
  ASSERT_EQ(send.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(send.get().error(), "Request cancelled");
  // The id remembers its cancellation, so later calls get the same message and not "Unknown
  // request id".
  EXPECT_EQ(f.call("plugin:http|fetch_read_body", {{"rid", rid}}).error(), "Request cancelled");

  // While the body is still coming.
  rid = f.call("plugin:http|fetch", {{"url", server.url("/partial")}}).value;
  auto head = f.call("plugin:http|fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.ok) << head.error();
  // A chunk is handed out as soon as it is there, although most of the announced body is missing.
  auto first = f.call("plugin:http|fetch_read_body", {{"rid", rid}});
  EXPECT_EQ(first.value["data"], "Zmlyc3Q=");  // "first"
  auto waiting = f.start("plugin:http|fetch_read_body", {{"rid", rid}});
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  // Cancels through the body command; the read that is waiting must be answered just as a waiting
  // send is.
  ASSERT_TRUE(f.call("plugin:http|fetch_cancel_body", {{"rid", rid}}).ok);
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), "Request cancelled");

  // Cancelled before it was sent.
  rid = f.call("plugin:http|fetch", {{"url", server.url("/echo")}}).value;
  ASSERT_TRUE(f.call("plugin:http|fetch_cancel", {{"rid", rid}}).ok);
  // The server would have answered this one at once, so the error comes from the cancelled id
  // alone.
  EXPECT_EQ(f.call("plugin:http|fetch_send", {{"rid", rid}}).error(), "Request cancelled");

  // Closing the host ends a transfer that is still waiting, and answers its caller.
  rid = f.call("plugin:http|fetch", {{"url", server.url("/hang")}}).value;
  auto orphan = f.start("plugin:http|fetch_send", {{"rid", rid}});
  // Destroying the host must settle the open call; a promise dropped without a value would make
  // get throw instead of returning an Answer.
  f.host.reset();
  ASSERT_EQ(orphan.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(orphan.get().error(), "Request cancelled");
}

TEST(PluginHttp, TimeoutEndsAStalledRequest) {
  LoopbackServer server;
  Fixture f;
  auto start = std::chrono::steady_clock::now();
  auto r = fetch_all(f, {{"url", server.url("/hang")}, {"timeoutMs", 300}});
  EXPECT_EQ(r.error.rfind("Request timed out", 0), 0u) << r.error;
  // The bound is far above 300 ms to allow for a slow machine, yet well below the 20 seconds after
  // which call gives up by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}
