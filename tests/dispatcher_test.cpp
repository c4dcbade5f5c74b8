/*
 * Calls commands by name through a TestApp and checks the answer a caller gets: a value on
 * success, an error text on failure. Each dispatch test builds its own app, so the close guard,
 * the exit log and the data folder are not shared between tests. Where a built-in command cannot
 * show the behaviour, the test first registers a small task body and then calls it by name. The
 * closing test covers the clipping of long text by characters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "util/text.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::TestApp;

// Names are neither trimmed nor matched without regard to case, and the error repeats the name as
// it was given, so a trailing blank shows up in the message too.
TEST(Dispatch, NamesMatchExactly) {
  TestApp app;
  for (const char* near : {"App_info", "app_info ", "app_inf", "APP_INFO", ""}) {
    auto a = app.call(near);
    EXPECT_FALSE(a.ok) << near;
    EXPECT_EQ(a.error(), std::string("Command ") + near + " not found");
  }
  EXPECT_TRUE(app.call("app_info").ok);
}

TEST(Dispatch, AppInfoKeysInOrderAndCreatesDataDir) {
  TestApp app;
  // Building the app must not create the folder; the first app_info call does.
  ASSERT_FALSE(std::filesystem::exists(app.data_dir()));
  auto a = app.call("app_info");
  ASSERT_TRUE(a.ok) << a.error();
  std::vector<std::string> keys;
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  // The order is part of the answer. A JSON object that sorts its keys would put buildDate first.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "buildDate", "platform", "dataDir"}));
  EXPECT_EQ(a.value["version"], "0.1.0");
  EXPECT_EQ(a.value["platform"], "linux");
  EXPECT_EQ(a.value["buildDate"].get<std::string>().size(), 10u);
  EXPECT_EQ(a.value["dataDir"], app.data_dir().string());
  EXPECT_TRUE(std::filesystem::is_directory(app.data_dir()));

  // Removed while running: the next call makes it again.
  std::filesystem::remove_all(app.data_dir());
  EXPECT_TRUE(app.call("app_info").ok);
  EXPECT_TRUE(std::filesystem::is_directory(app.data_dir()));
}

TEST(Dispatch, DataDirBlockedByAFile) {
  TestApp app;
  // Only the parent folder is made. A file then takes the data folder's own name, so creating the
  // folder has to fail.
  std::filesystem::create_directories(app.data_dir().parent_path());
  std::ofstream(app.data_dir()) << "x";
  auto a = app.call("app_info");
  ASSERT_FALSE(a.ok);
  // Only the start of the message is compared, because the reason after it comes from the system.
  EXPECT_EQ(a.error().rfind("Cannot create " + app.data_dir().string() + ": ", 0), 0u) << a.error();
}

TEST(Dispatch, CloseGuardArgumentErrorsChangeNothing) {
  TestApp app;
  auto bad = app.call("close_guard_set", {{"enabled", "true"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(),
            "invalid args `enabled` for command `close_guard_set`: invalid type: string \"true\", "
            "expected a boolean");
  auto missing = app.call("close_guard_set", Json::object());
  EXPECT_EQ(missing.error(),
            "invalid args `enabled` for command `close_guard_set`: command close_guard_set "
            "missing required key enabled");
  EXPECT_FALSE(app.ctx().guard.enabled);

  // Set by hand so that the successful call can be seen to clear it.
  app.ctx().guard.requested = true;
  auto on = app.call("close_guard_set", {{"enabled", true}});
  ASSERT_TRUE(on.ok);
  EXPECT_TRUE(on.value.is_null());
  EXPECT_TRUE(app.ctx().guard.enabled);
  EXPECT_FALSE(app.ctx().guard.requested);
}

TEST(Dispatch, AppExitRequestsCodeZero) {
  TestApp app;
  auto a = app.call("app_exit");
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  // The test shell records the exit code instead of ending the process. The array holds one 0, so
  // exit was requested exactly once.
  EXPECT_EQ(app.shell().exit_log(), Json::array({0}));
}

TEST(Dispatch, FailingBodyAnswersTaskFailedAndNextCallWorks) {
  TestApp app;
  int calls = 0;
  // Only the first call throws. The second shows that the command is still registered and usable
  // after a failure.
  app.ctx().commands->task("test_boom", [&calls](Invocation&) -> Result<Json> {
    if (++calls == 1) throw std::runtime_error("kaput");
    return Json("fine");
  });
  auto first = app.call("test_boom");
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.error().rfind("Task failed: ", 0), 0u);
  EXPECT_NE(first.error().find("kaput"), std::string::npos);
  auto second = app.call("test_boom");
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value, "fine");
}

TEST(Dispatch, TasksRunConcurrently) {
  TestApp app;
  // Two bodies that each wait for the other: only finishes when both run at once.
  std::atomic<int> arrived{0};
  // The wait is bounded at about two seconds. If the bodies ran one after the other, the first
  // would give up with arrived at 1 and answer false, so the test would fail rather than hang.
  app.ctx().commands->task("test_meet", [&arrived](Invocation&) -> Result<Json> {
    arrived++;
    for (int i = 0; i < 2000 && arrived < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Json(arrived.load() >= 2);
  });
  // The async policy forces a thread for each call. A deferred call would not start until get, and
  // the two would then run in turn.
  auto f1 = std::async(std::launch::async, [&] { return app.call("test_meet"); });
  auto f2 = std::async(std::launch::async, [&] { return app.call("test_meet"); });
  EXPECT_TRUE(f1.get().value.get<bool>());
  EXPECT_TRUE(f2.get().value.get<bool>());
}

// The address space of the forked child is capped just above what it uses, so no thread stack
// fits: the call must fail like any body failure instead of taking the program down.
TEST(DispatchDeathTest, NoThreadForABodyAnswersTaskFailed) {
  // The fast style forks without starting the program again, so the child already has the app and
  // command made above, and the address limit stays in the child.
  GTEST_FLAG_SET(death_test_style, "fast");
  TestApp app;
  app.ctx().commands->task("test_echo", [](Invocation&) -> Result<Json> { return Json("ran"); });
  EXPECT_EXIT(
      {
        std::ifstream status("/proc/self/status");
        std::string line;
        unsigned long vm_kib = 0;
        while (std::getline(status, line)) {
          // VmSize is given in KiB. With 100000 read here, the cap becomes (100000 + 2048) * 1024
          // = 104497152 bytes. Exit code 3 means the setup failed, 1 a wrong answer and 0 the
          // expected error.
          if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stoul(line.substr(7));
        }
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = (vm_kib + 2048) * 1024;
        if (vm_kib == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
        auto a = app.call("test_echo");
        const bool failed_cleanly = !a.ok && a.error().rfind("Task failed: ", 0) == 0;
        _exit(failed_cleanly ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {

// The limit counts characters, not bytes, and the ellipsis comes on top of it: 300 characters stay
// whole, while 301 become 300 plus the ellipsis.
TEST(ClippedText, CutsAtTheLimitByCharactersNeverInsideOne) {
  const std::string e = "\u00e9";       // two bytes
  const std::string disk = "\U0001F4BE"; // four bytes
  struct Case {
    std::string in;
    std::string out;
  };
  auto times = [](const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
  };
  // In the mixed row, x and 300 four-byte characters make 301, so x and 299 of them remain: 1197
  // bytes before the ellipsis.
  const std::vector<Case> cases = {
      {"", ""},
      {std::string(300, 'a'), std::string(300, 'a')},
      {std::string(301, 'a'), std::string(300, 'a') + "\u2026"},
      // 300 two-byte characters are 600 bytes and still whole.
      {times(e, 300), times(e, 300)},
      {times(e, 301), times(e, 300) + "\u2026"},
      {"x" + times(disk, 300), "x" + times(disk, 299) + "\u2026"},
      // A stray byte counts as one character and is kept as it is, for the answer's own repair.
      {std::string(299, 'a') + "\xff" + "bc", std::string(299, 'a') + "\xff" + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(vorna::clipped(c.in), c.out) << c.in.size();
  EXPECT_EQ(vorna::clipped("abcdef", 3), "abc\u2026");
}

}  // namespace

