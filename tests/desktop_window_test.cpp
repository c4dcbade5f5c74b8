// The desktop program itself under a private X server: its window, the page channel, the close
// path and the refusal of other origins. The test build of the program serves small test pages
// next to the front end and prints what they report on its standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>

#include "desktop_harness.h"
#include "lifecycle/close_path.h"
#include "util/json.h"

using namespace vorna::desktop_test;

namespace {

class DesktopWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    if (!x_ || x_->display().empty()) GTEST_SKIP() << "no X server (Xvfb) available";
  }

  Program probe(const std::string& page, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--page", page};
    args.insert(args.end(), extra.begin(), extra.end());
    return Program(*x_, probe_binary(), args);
  }

  static XServer* x_;
};

XServer* DesktopWindow::x_ = nullptr;

constexpr const char* kTitle = "Vorna Desktop";
constexpr const char* kCloseEvent = "main: event vorna://close-requested null";

TEST_F(DesktopWindow, OpensCentredAt1280By800AndRefusesToShrinkBelow1024By560) {
  auto p = probe("probe/close.html?mode=off");
  ASSERT_TRUE(p.wait_line("main: ready main")) << p.stderr_text();
  auto w = p.wait_window(kTitle);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 800);
  EXPECT_EQ(w->x, (1920 - 1280) / 2);
  EXPECT_EQ(w->y, (1080 - 800) / 2);
  EXPECT_EQ(p.min_size(*w), "1024 560");
  EXPECT_EQ(p.windows().size(), 1u);

  // Asked to shrink below the minimum, the window settles at the minimum; larger sizes are taken.
  auto size_after = [&](int width, int height) {
    p.resize(*w, width, height);
    std::string got;
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(100ms);
      auto now = p.wait_window(kTitle, 1s);
      if (now) got = std::to_string(now->width) + "x" + std::to_string(now->height);
    }
    return got;
  };
  EXPECT_EQ(size_after(700, 400), "1024x560");
  EXPECT_EQ(size_after(1100, 700), "1100x700");
}

TEST_F(DesktopWindow, PageReachesTheCommandsWithOrderedAnswersAndErrors) {
  auto p = probe("probe/channel.html");
  ASSERT_TRUE(p.wait_line("main: done")) << p.stderr_text();
  EXPECT_TRUE(p.wait_line("main: start main true true", 0ms)) << "label, desktop flag, secure context";

  auto info_line = p.wait_line("main: app_info ok ", 0ms);
  ASSERT_TRUE(info_line);
  const auto info = vorna::Json::parse(info_line->substr(std::strlen("main: app_info ok ")));
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "buildDate", "platform", "dataDir"}));
  EXPECT_EQ(info["dataDir"], (p.data_home() / "com.vorna.desktop" / "vorna").string());
  EXPECT_TRUE(fs::is_directory(p.data_home() / "com.vorna.desktop" / "vorna"));

  EXPECT_TRUE(p.wait_line("main: unknown error \"Command no_such_command not found\"", 0ms));
  auto bad = p.wait_line("main: badarg error ", 0ms);
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->find("enabled"), std::string::npos);
  // The refused argument left the guard as it was.
  EXPECT_TRUE(p.wait_line("main: guard ok {\"enabled\":false,\"requested\":false}", 0ms));
  EXPECT_TRUE(p.wait_line("main: badrequest ok {\"error\":", 0ms));
  EXPECT_TRUE(p.wait_line("main: echo true", 0ms)) << "a text beyond ASCII comes back as it went";
  EXPECT_TRUE(p.wait_line("main: long true true true first short last true", 0ms))
      << "long answers come back as they went, beside a short one and in order";
}

TEST_F(DesktopWindow, UnguardedCloseEndsTheProgramAndTakesOtherWindowsAlong) {
  auto p = probe("probe/close.html?mode=off&second=1");
  ASSERT_TRUE(p.wait_line("main: ready main")) << p.stderr_text();
  ASSERT_TRUE(p.wait_line("customer: ready customer"));
  auto main = p.wait_window(kTitle);
  ASSERT_TRUE(main);
  ASSERT_EQ(p.windows().size(), 2u);
  p.close(*main);
  EXPECT_EQ(p.wait_exit(30s), 0);
  EXPECT_EQ(p.count_lines("main: event"), 0u);
}

TEST_F(DesktopWindow, GuardedCloseIsHeldAndAnnouncedToEveryWindow) {
  auto p = probe("probe/close.html?mode=guard&second=1");
  ASSERT_TRUE(p.wait_line("main: ready main")) << p.stderr_text();
  ASSERT_TRUE(p.wait_line("customer: ready customer"));
  auto main = p.wait_window(kTitle);
  ASSERT_TRUE(main);

  p.close(*main);
  ASSERT_TRUE(p.wait_line(kCloseEvent));
  // Every window's listeners hear it; the window stays.
  EXPECT_TRUE(p.wait_line("customer: event vorna://close-requested null #1"));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.windows().size(), 2u);
  EXPECT_EQ(p.count_lines(kCloseEvent), 1u);
}

TEST_F(DesktopWindow, CloseOfTheCustomerWindowIsNeverHeld) {
  auto p = probe("probe/close.html?mode=guard&second=1");
  ASSERT_TRUE(p.wait_line("customer: ready customer")) << p.stderr_text();
  ASSERT_TRUE(p.wait_line("main: ready main"));
  std::optional<XWindow> customer;
  for (int i = 0; i < 50 && !customer; ++i) {
    for (const auto& w : p.windows()) {
      if (w.title == "Customer display") customer = w;
    }
    if (!customer) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(customer);
  p.close(*customer);
  for (int i = 0; i < 50 && p.windows().size() != 1; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(p.windows().size(), 1u);
  EXPECT_TRUE(p.running());
  // The main window is told the customer window went, and is asked nothing about it.
  EXPECT_TRUE(p.wait_line("main: event vorna://window-closed {\"label\":\"customer\"} #1"));
  EXPECT_EQ(p.count_lines("main: event vorna://close-requested"), 0u);
  EXPECT_EQ(p.count_lines("main: event"), 1u);
}

TEST_F(DesktopWindow, AppExitAfterTheEventEndsWithCodeZero) {
  auto p = probe("probe/close.html?mode=exit");
  ASSERT_TRUE(p.wait_line("main: ready main")) << p.stderr_text();
  auto main = p.wait_window(kTitle);
  ASSERT_TRUE(main);
  p.close(*main);
  ASSERT_TRUE(p.wait_line(kCloseEvent));
  EXPECT_EQ(p.wait_exit(30s), 0);
}

TEST_F(DesktopWindow, AppExitEndsTheProgramWhileThePrintDialogIsOpen) {
  auto p = probe("probe/print.html");
  ASSERT_TRUE(p.wait_line("main: print opened")) << p.stderr_text();
  // The page's report of the answer is a call of its own, which a program already on its way out
  // need not live to hear on a busy computer; the program ending by itself is what counts.
  EXPECT_EQ(p.wait_exit(60s), 0);
}

// The shop's program waits half a minute for the page; these walks give it six seconds, which
// leaves the same room for a slow page to answer as the real wait minus a few seconds does.
constexpr auto kTestWatchdog = 6s;
const std::vector<std::string> kShortWatchdog{
    "--close-watchdog-ms",
    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kTestWatchdog).count())};

TEST_F(DesktopWindow, ASecondCloseIsHeldTooAndTheFirstClosesWatchdogStillEndsAnUnansweredClose) {
  static_assert(vorna::kCloseWatchdogDelay == 30s, "the shop's program waits half a minute for the page");
  auto p = probe("probe/close.html?mode=guard", kShortWatchdog);
  ASSERT_TRUE(p.wait_line("main: ready main")) << p.stderr_text();
  auto main = p.wait_window(kTitle);
  ASSERT_TRUE(main);
  p.close(*main);
  ASSERT_TRUE(p.wait_line(kCloseEvent));
  const auto held = Clock::now();

  // The close button pressed again while the page is still asking: the program stays and the page
  // hears of it again, to keep its question up.
  std::this_thread::sleep_for(2s);
  p.close(*main);
  ASSERT_TRUE(p.wait_line("main: event vorna://close-requested null #2"));
  EXPECT_TRUE(p.running()) << "a second close must not end the program behind the page's question";

  // Nobody answers: the first close's watchdog ends the program, not one restarted by the second.
  const auto until_due = std::chrono::duration_cast<std::chrono::milliseconds>(kTestWatchdog - 2s - (Clock::now() - held));
  EXPECT_FALSE(p.wait_exit(until_due)) << "ended before the watchdog was due";
  EXPECT_EQ(p.wait_exit(15s), 0);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - held);
  EXPECT_GE(after, kTestWatchdog - 2s);
  EXPECT_LE(after, kTestWatchdog + 10s);
}

TEST_F(DesktopWindow, ReArmingCancelsTheWatchdogAndTheNextCloseAsksAgain) {
  auto p = probe("probe/close.html?mode=rearm", kShortWatchdog);
  ASSERT_TRUE(p.wait_line("main: ready main")) << p.stderr_text();
  auto main = p.wait_window(kTitle);
  ASSERT_TRUE(main);
  p.close(*main);
  ASSERT_TRUE(p.wait_line("main: rearmed"));
  // The cashier chose to stay: the first close's watchdog must not end the program.
  EXPECT_FALSE(p.wait_exit(kTestWatchdog + 4s));
  ASSERT_TRUE(p.running());

  p.close(*main);
  ASSERT_TRUE(p.wait_line("main: event vorna://close-requested null #2"));
  EXPECT_TRUE(p.running());
  // Left unanswered this time: the watchdog of this close ends the program.
  EXPECT_EQ(p.wait_exit(kTestWatchdog + 15s), 0);
}

TEST_F(DesktopWindow, PagesOfOtherOriginsNeverLoadNorReachCommands) {
  // A listener standing in for any other site: nothing may connect to it.
  int srv = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
  ::fcntl(srv, F_SETFL, O_NONBLOCK);

  auto p = probe("probe/foreign.html?port=" + std::to_string(ntohs(addr.sin_port)));
  auto still = p.wait_line("main: still here ");
  ASSERT_TRUE(still) << p.stderr_text();
  EXPECT_EQ(*still, "main: still here vorna://localhost/probe/foreign.html?port=" +
                        std::to_string(ntohs(addr.sin_port)));
  std::this_thread::sleep_for(500ms);
  for (const auto& l : p.lines()) EXPECT_EQ(l.find("foreign ran"), std::string::npos) << l;
  EXPECT_LT(::accept(srv, nullptr, nullptr), 0) << "a page of another origin was requested";
  ::close(srv);
  EXPECT_EQ(p.windows().size(), 1u);
}

TEST_F(DesktopWindow, FramesInsideThePageReachNeitherCommandsNorPluginsInEitherWindow) {
  auto p = probe("probe/frames.html?second=1");
  ASSERT_TRUE(p.wait_line("main: frames done main")) << p.stderr_text();
  ASSERT_TRUE(p.wait_line("customer: frames done customer")) << p.stderr_text();
  EXPECT_TRUE(p.wait_line("main: top frame reaches commands main", 0ms));
  EXPECT_TRUE(p.wait_line("customer: top frame reaches commands customer", 0ms));
  std::this_thread::sleep_for(500ms);

  const std::string refused = "Commands are only available to Vorna's own pages";
  size_t reports = 0;
  for (const auto& l : p.lines()) {
    EXPECT_EQ(l.find("frame ran"), std::string::npos) << l;
    EXPECT_EQ(l.find("event frame-ran"), std::string::npos) << l;
    if (l.find(": frame ") == std::string::npos) continue;
    ++reports;
    // Each of the three attempts (command, command with a guessed key, plugin) was refused.
    size_t count = 0;
    for (size_t at = l.find(refused); at != std::string::npos; at = l.find(refused, at + 1)) ++count;
    EXPECT_EQ(count, 3u) << l;
  }
  EXPECT_EQ(reports, 6u) << "three kinds of frame in each of two windows";
}

TEST_F(DesktopWindow, FolderDialogRunsOnTheDesktopAndACloseCancelsIt) {
  auto p = probe("probe/dialog.html");
  auto dialog = p.wait_window("Choose probe folder");
  ASSERT_TRUE(dialog) << p.stderr_text();
  EXPECT_TRUE(p.wait_line("main: loop alive"));
  p.close(*dialog);
  EXPECT_TRUE(p.wait_line("main: pick_folder ok null"));
}

TEST_F(DesktopWindow, LocalStorageSurvivesARestart) {
  char tmpl[] = "/tmp/vorna-desktop-home.XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  {
    Program first(*x_, probe_binary(), {"--page", "probe/storage.html?run=1"}, home);
    ASSERT_TRUE(first.wait_line("main: found null")) << first.stderr_text();
    EXPECT_EQ(first.wait_exit(30s), 0);
  }
  {
    Program second(*x_, probe_binary(), {"--page", "probe/storage.html?run=2"}, home);
    EXPECT_TRUE(second.wait_line("main: found \"kept 1\"")) << second.stderr_text();
    EXPECT_EQ(second.wait_exit(30s), 0);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

TEST_F(DesktopWindow, ASecondStartOnTheSameDataFolderBringsTheRunningWindowBackAndEnds) {
  char tmpl[] = "/tmp/vorna-desktop-home.XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  {
    Program first(*x_, desktop_binary(), {}, home);
    auto w = first.wait_window(kTitle);
    ASSERT_TRUE(w) << first.stderr_text();
    first.unmap(*w);
    for (int i = 0; i < 100 && !first.windows().empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(first.windows().empty());

    Program second(*x_, desktop_binary(), {}, home);
    EXPECT_EQ(second.wait_exit(30s), 0) << second.stderr_text();
    EXPECT_TRUE(second.windows().empty());
    EXPECT_TRUE(first.wait_window(kTitle, 30s)) << "the running window was not brought back";
    EXPECT_TRUE(first.running());

    // Another data folder is another program's: it starts beside the first.
    Program other(*x_, desktop_binary(), {});
    EXPECT_TRUE(other.wait_window(kTitle)) << other.stderr_text();
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

TEST_F(DesktopWindow, FailedContextBuildExitsWith101AndShowsNoWindow) {
  auto p = probe("index.html", {"--no-front-end"});
  EXPECT_EQ(p.wait_exit(30s), 101);
  EXPECT_NE(p.stderr_text().find("generated application context"), std::string::npos) << p.stderr_text();
  EXPECT_TRUE(p.windows().empty());
}

TEST_F(DesktopWindow, FrontEndPaintsItsFirstScreen) {
  Program p(*x_, probe_binary(), {"--report-paint"});
  ASSERT_TRUE(p.wait_line("main: painted ", 30s)) << p.stderr_text();
  ASSERT_TRUE(p.wait_window(kTitle));
  const fs::path shot = artifacts_dir() / "desktop-first-screen.png";
  EXPECT_TRUE(p.screenshot(shot));
}

TEST_F(DesktopWindow, AClientRouteLoadedAsANestedPathStillRunsTheFrontEnd) {
  // The entry page answers for the unknown path; its scripts must still be found from there.
  Program p(*x_, probe_binary(), {"--report-paint", "--page", "settings/backup/history"});
  ASSERT_TRUE(p.wait_line("main: painted ", 30s)) << p.stderr_text();
}

TEST_F(DesktopWindow, TheProgramIgnoresItsArgumentsAndClosesUnguarded) {
  Program p(*x_, desktop_binary(), {"--no-front-end", "--page", "probe/close.html", "--help"});
  auto w = p.wait_window(kTitle, 30s);
  ASSERT_TRUE(w) << p.stderr_text();
  EXPECT_EQ(w->width, 1280);
  p.close(*w);
  EXPECT_EQ(p.wait_exit(30s), 0);
}

}  // namespace
