// The desktop shell's decisions that need no desktop: the close path, which addresses a window
// may show, and which embedded file answers a request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lifecycle/close_path.h"
#include "platform/assets.h"
#include "platform/browser_keys.h"
#include "platform/origin_policy.h"
#include "platform/paint_path.h"

using namespace vorna;
using namespace std::chrono_literals;

namespace {

// Each row runs through the same check, and a failure prints the key in hex with its modifiers, so
// the failing row can be found without a debugger.
TEST(BrowserKeys, ReloadAndHistoryKeysAreKnownAndTypingKeysAreNot) {
  using namespace keysym;
  // The flags are filled by position: ctrl, shift, alt. Reordering the fields of KeyMods would
  // quietly change what the rows below test.
  const KeyMods none{}, ctrl{true, false, false}, ctrl_shift{true, true, false}, alt{false, false, true},
      ctrl_alt{true, false, true};
  // A key is judged together with its modifiers. Left is stopped with Alt but passes alone or with
  // Ctrl, and Ctrl+R is stopped while Ctrl+Alt+R passes, so an added Alt takes the combination out
  // of the stopped set.
  struct Case {
    uint32_t key;
    KeyMods mods;
    bool stopped;
  } cases[] = {
      {kF5, none, true},          {kF5, ctrl, true},          {kF5, ctrl_shift, true},
      {kLowerR, ctrl, true},      {kUpperR, ctrl_shift, true}, {kLowerR, none, false},
      {kLowerR, ctrl_alt, false}, {kLeft, alt, true},         {kRight, alt, true},
      {kKpLeft, alt, true},       {kHome, alt, true},         {kLeft, none, false},
      {kLeft, ctrl, false},       {kHome, none, false},       {kBracketLeft, ctrl, true},
      {kBracketRight, ctrl, true}, {kBracketLeft, none, false}, {kXfBack, none, true},
      {kXfForward, none, true},   {kXfReload, none, true},    {kXfRefresh, none, true},
      {kXfStop, none, true},      {kXfHomePage, none, true},
      // The till's own keys pass: Ctrl+Enter, Ctrl+H, Ctrl+N, Ctrl+P, Backspace.
      {0xff0d, ctrl, false},      {0x68, ctrl, false},        {0x6e, ctrl, false},
      {0x70, ctrl, false},        {0xff08, none, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_browser_navigation_key(c.key, c.mods), c.stopped)
        << std::hex << c.key << " ctrl=" << c.mods.ctrl << " shift=" << c.mods.shift << " alt=" << c.mods.alt;
  }
  // Ordinary clicks, such as buttons 1 and 3, must pass, or the page could not be used with a
  // mouse.
  EXPECT_TRUE(is_history_button(8));
  EXPECT_TRUE(is_history_button(9));
  EXPECT_FALSE(is_history_button(1));
  EXPECT_FALSE(is_history_button(3));
}

// One guard is walked through its states in order. Each step depends on what the step before left
// in requested and rearm_epoch, so the blocks cannot be reordered.
TEST(ClosePath, EveryGuardedCloseOfTheMainWindowIsHeldAndOnlyTheFirstStartsTheWatchdog) {
  CloseGuard g;
  EXPECT_FALSE(decide_close(g, "main").hold) << "guard off";
  EXPECT_FALSE(g.requested.load()) << "an unguarded close leaves requested alone";

  g.enabled = true;
  // The label must match exactly, case included. A close that is not held must also leave
  // requested alone, or the main window's first real close would look like a second one and get no
  // watchdog.
  EXPECT_FALSE(decide_close(g, "customer").hold);
  EXPECT_FALSE(decide_close(g, "Main").hold);
  EXPECT_FALSE(g.requested.load());

  // This close finds requested false and sets it, which is what earns it the watchdog. The epoch
  // it returns is the one that watchdog is later checked against.
  auto first = decide_close(g, "main");
  EXPECT_TRUE(first.hold);
  EXPECT_TRUE(first.watchdog);
  EXPECT_TRUE(g.requested.load());
  // Pressed again while the page is still asking: held and told again, under the first's watchdog.
  auto second = decide_close(g, "main");
  EXPECT_TRUE(second.hold) << "a second close while the first is unanswered must not end the program";
  EXPECT_FALSE(second.watchdog);
  // Nothing re-armed the guard between the two closes, so both carry the same epoch.
  EXPECT_EQ(second.epoch, first.epoch);

  // close_guard_set(true) clears requested and bumps the epoch: the next close starts a watchdog
  // of its own, and the first one's stands down.
  g.requested = false;
  g.rearm_epoch.fetch_add(1);
  auto again = decide_close(g, "main");
  EXPECT_TRUE(again.hold);
  EXPECT_TRUE(again.watchdog);
  EXPECT_NE(again.epoch, first.epoch);
  // After the new close requested is true again, so that flag cannot tell the old watchdog from
  // the new one. Only the epoch can: the first close's number is now behind the guard's.
  EXPECT_TRUE(watchdog_cancelled(g, first.epoch));
  EXPECT_FALSE(watchdog_cancelled(g, again.epoch));

  // The guard switched off (the shift ended, the store closed): the close passes at once.
  g.enabled = false;
  // The flag requested is still true from the close above, yet the close passes: enabled is what
  // decides whether a close is held.
  EXPECT_FALSE(decide_close(g, "main").hold);
}

// Testing and setting requested must be one atomic step. If they were separate, two threads could
// both find it false and both be told to start a watchdog.
TEST(ClosePath, RacingClosesAreAllHeldAndStartOneWatchdog) {
  CloseGuard g;
  g.enabled = true;
  std::atomic<int> held{0};
  std::atomic<int> watchdogs{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      const auto d = decide_close(g, "main");
      held += d.hold ? 1 : 0;
      watchdogs += d.watchdog ? 1 : 0;
    });
  }
  // The threads refer to the guard and the counters on this stack frame, so they must all be
  // finished before the totals are read and the frame goes away.
  for (auto& t : ts) t.join();
  EXPECT_EQ(held.load(), 8);
  EXPECT_EQ(watchdogs.load(), 1);
}

// The count in fired is cumulative over three watchdogs: the first adds one, the second is
// cancelled and adds none, the third adds one, which gives 1, 1 and 2.
TEST(ClosePath, WatchdogFiresUnlessReArmed) {
  CloseGuard g;
  g.enabled = true;
  std::atomic<int> fired{0};
  auto d = decide_close(g, "main");
  start_close_watchdog(g, d.epoch, 50ms, [&] { ++fired; });
  // The sleep is well past the 50 ms delay to allow for a busy computer. The callback also refers
  // to the local counter, so the test must not return before the watchdog has woken.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fired.load(), 1);

  // Re-armed before it wakes: it stands down. Switching the guard off is no re-arm.
  g.requested = false;
  // With requested cleared by hand, this counts as a first close again. The epoch has not moved,
  // which does no harm because the earlier watchdog has already fired.
  auto d2 = decide_close(g, "main");
  start_close_watchdog(g, d2.epoch, 100ms, [&] { ++fired; });
  // The bump has to come after d2 took its epoch and within the 100 ms wait, so that the watchdog
  // wakes to a number different from its own.
  g.rearm_epoch.fetch_add(1);
  g.requested = false;
  g.enabled = false;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fired.load(), 1);

  g.enabled = true;
  // This close takes the epoch as it stands after the bump, so the earlier re-arm does not cancel
  // its watchdog.
  auto d3 = decide_close(g, "main");
  start_close_watchdog(g, d3.epoch, 50ms, [&] { ++fired; });
  g.enabled = false;  // the page switching the guard off does not stop the exit
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fired.load(), 2);
}

TEST(PageKey, OnlyAMessageCarryingTheWindowsKeyIsTheTopFrames) {
  const std::string key = new_page_key();
  ASSERT_EQ(key.size(), 64u);
  EXPECT_NE(new_page_key(), key) << "every window gets its own";
  const Json cmd = "app_info";
  struct Case {
    Json message;
    bool accepted;
  };
  // The refused rows are near misses: no key, a key of the wrong type, the right key wrapped in an
  // array, one character short, one too many. Messages that are not objects must answer false too,
  // not throw.
  const std::vector<Case> cases = {
      {Json{{"cmd", cmd}, {"key", key}}, true},
      {Json{{"cmd", cmd}}, false},
      {Json{{"cmd", cmd}, {"key", nullptr}}, false},
      {Json{{"cmd", cmd}, {"key", Json::array({key})}}, false},
      {Json{{"cmd", cmd}, {"key", key.substr(1)}}, false},
      {Json{{"cmd", cmd}, {"key", key + "0"}}, false},
      {Json{{"cmd", cmd}, {"key", std::string(64, '0')}}, false},
      {Json(key), false},
      {Json(nullptr), false},
  };
  for (const auto& c : cases) EXPECT_EQ(carries_page_key(c.message, key), c.accepted) << dump_json(c.message);
  // A window without a key yet accepts nothing, not even an empty one.
  EXPECT_FALSE(carries_page_key(Json{{"cmd", cmd}, {"key", ""}}, ""));
}

TEST(ClosePath, MainWindowGoingClosesEveryOtherWindow) {
  // The remaining labels keep the order they were given in.
  EXPECT_EQ(windows_to_close_after_main({"main", "customer", "report-1"}),
            (std::vector<std::string>{"customer", "report-1"}));
  EXPECT_TRUE(windows_to_close_after_main({"main"}).empty());
}

// The flag says whether the user caused the navigation. It matters for outside addresses: the same
// help page opens externally with true and is refused with false, while the program's own pages
// load even with false.
TEST(OriginPolicy, NavigationVerdicts) {
  struct Case {
    const char* uri;
    bool user;
    NavVerdict verdict;
  } cases[] = {
      {"vorna://localhost/index.html", false, NavVerdict::Load},
      {"vorna://localhost/#/till", false, NavVerdict::Load},
      {"VORNA://LOCALHOST/x", false, NavVerdict::Load},
      {"vorna://localhost.evil.com/", false, NavVerdict::Refuse},
      {"vorna://localhost@evil/", false, NavVerdict::Refuse},
      {"vorna://other/", false, NavVerdict::Refuse},
      {"about:blank", false, NavVerdict::Load},
      {"about:srcdoc", false, NavVerdict::Load},
      {"blob:vorna://localhost/5f0c", false, NavVerdict::Load},
      {"blob:https://evil.com/5f0c", false, NavVerdict::Refuse},
      {"https://vorna.ng/help", true, NavVerdict::OpenExternally},
      {"HTTP://example.com", true, NavVerdict::OpenExternally},
      {"mailto:help@vorna.ng", true, NavVerdict::OpenExternally},
      {"tel:+2348000000000", true, NavVerdict::OpenExternally},
      {"https://vorna.ng/help", false, NavVerdict::Refuse},  // a script or frame, not the user
      {"file:///etc/passwd", true, NavVerdict::Refuse},
      {"data:text/html,<p>x", true, NavVerdict::Refuse},
      {"javascript:alert(1)", true, NavVerdict::Refuse},
      {"ftp://example.com/", true, NavVerdict::Refuse},
  };
  // The host has to be compared whole. Two refused rows begin with the program's own scheme and
  // host name and go on with other text, so a prefix test would load them. A blob address is
  // judged by the origin written inside it.
  for (const auto& c : cases) EXPECT_EQ(navigation_verdict(c.uri, c.user), c.verdict) << c.uri;
}

TEST(OriginPolicy, WindowAddresses) {
  EXPECT_EQ(window_url_for("index.html"), "vorna://localhost/index.html");
  EXPECT_EQ(window_url_for("/index.html#/customer-display"), "vorna://localhost/index.html#/customer-display");
  EXPECT_EQ(window_url_for(""), "vorna://localhost/index.html");
  EXPECT_EQ(window_url_for("vorna://localhost/a.html"), "vorna://localhost/a.html");
  // A leading double slash names a host, so it must not be treated like the single leading slash
  // above, which only marks a path.
  for (const char* bad : {"https://evil.com/", "//evil.com/x", "file:///etc", "javascript:1", "data:,x"}) {
    EXPECT_EQ(window_url_for(bad), "") << bad;
  }
}

// The checks compare pointers, so they prove which entry was chosen even though all entries share
// the same one-byte body.
TEST(EmbeddedAssets, LookupFallsBackToTheEntryPage) {
  static const unsigned char kByte[] = {0};
  static const EmbeddedAsset items[] = {
      {"/index.html", kByte, 1, 1}, {"/assets/app.js", kByte, 1, 1}, {"/help.html", kByte, 1, 1},
      {"/docs/index.html", kByte, 1, 1}};
  // The count is written by hand and must change with the array above. The expectations below also
  // refer to entries by index, so new ones belong at the end.
  static const AssetTable table{items, 4};
  static const EmbeddedAsset extra_items[] = {{"/probe/x.html", kByte, 1, 1}, {"/index.html", kByte, 1, 1}};
  static const AssetTable extra{extra_items, 2};
  AssetSet set{&table, &extra};
  EXPECT_EQ(resolve_asset(set, "/assets/app.js"), &items[1]);
  // Without an exact match, a name can be answered by its .html file, as here, or by the
  // index.html of its folder, as for /docs. A path matching none of these gets the entry page.
  EXPECT_EQ(resolve_asset(set, "/help"), &items[2]);
  EXPECT_EQ(resolve_asset(set, "/docs"), &items[3]);
  EXPECT_EQ(resolve_asset(set, "/till/sale"), &items[0]);
  EXPECT_EQ(resolve_asset(set, "/"), &items[0]);
  // The second table is searched before the entry page is used as a fallback; otherwise the first
  // table's index.html would hide this file.
  EXPECT_EQ(resolve_asset(set, "/probe/x.html"), &extra_items[0]);
  EXPECT_EQ(resolve_asset(set, "/index.html"), &items[0]) << "the first table wins";
  EXPECT_EQ(resolve_asset({}, "/index.html"), nullptr);

  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-CK19ZX3W.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/GeneralSans-Variable.WOFF2"), "font/woff2");
  EXPECT_EQ(content_type_for("/vorna.jpg"), "image/jpeg");
  EXPECT_EQ(content_type_for("/images/vorna.svg"), "image/svg+xml");
  // The dot here belongs to a folder, so it must not be read as the start of an extension.
  EXPECT_EQ(content_type_for("/a.b/noext"), "application/octet-stream");
}

// The CPU painter is chosen only where there is no GPU render node, and never over a choice
// already in the environment.
TEST(PaintPath, CpuPainterOnlyWithoutARenderNodeAndNeverOverAChoiceMade) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running at the same time apart, and the removal below
  // clears what an earlier process with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("vorna-paint-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path none = root / "none", card_only = root / "card", gpu = root / "gpu";
  fs::create_directories(none);
  fs::create_directories(card_only);
  fs::create_directories(gpu);
  // Plain files stand in for the device nodes, so the check has to go by file name. Each temporary
  // stream closes at the end of its statement, which puts the file in place before it is looked
  // for.
  std::ofstream(card_only / "card0").put('x');
  std::ofstream(gpu / "card0").put('x');
  std::ofstream(gpu / "renderD128").put('x');

  EXPECT_FALSE(has_render_node(root / "missing"));
  EXPECT_FALSE(has_render_node(none));
  EXPECT_FALSE(has_render_node(card_only)) << "a display card alone draws nothing for WebKit";
  EXPECT_TRUE(has_render_node(gpu));

  const char* was = std::getenv(kCpuPaintingVariable);
  // The text is copied because later changes to the environment may invalidate the pointer from
  // getenv. After this, was only tells whether the variable was set at all.
  const std::string saved = was ? was : "";
  unsetenv(kCpuPaintingVariable);
  choose_paint_path(gpu);
  EXPECT_EQ(std::getenv(kCpuPaintingVariable), nullptr);
  choose_paint_path(card_only);
  ASSERT_NE(std::getenv(kCpuPaintingVariable), nullptr);
  EXPECT_STREQ(std::getenv(kCpuPaintingVariable), "1");
  // The value 1 from the step before has to be overwritten. The folder without a render node would
  // lead to 1 again, so a surviving 0 shows that the environment wins.
  setenv(kCpuPaintingVariable, "0", 1);
  choose_paint_path(none);
  EXPECT_STREQ(std::getenv(kCpuPaintingVariable), "0") << "a choice made outside is kept";

  if (was) setenv(kCpuPaintingVariable, saved.c_str(), 1);
  else unsetenv(kCpuPaintingVariable);
  fs::remove_all(root);
}

}  // namespace
