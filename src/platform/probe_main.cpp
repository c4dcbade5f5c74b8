// The test build of the desktop program: the same shell with the front end and a few test pages,
// plus commands through which those pages report to the test that started the program. Never
// installed; the production entry is src/main.cpp.
//   vorna-desktop-probe [--page PAGE] [--report-paint] [--report-drawn] [--no-front-end] [--automation]
//                       [--close-watchdog-ms MS]
// With --report-drawn it prints when the main window was mapped, when the toolkit drew the product
// name over it and when the page first drew anything, all in Unix milliseconds, and whether the
// page's main script had run by then.
// With --automation a test drives the main window through WebKitWebDriver; it answers file and
// folder dialogs ahead with the command "probe_dialog_push" ({ path } or nothing to cancel).
// --close-watchdog-ms shortens the wait of a held close for the page, so a test of the watchdog
// takes seconds; without it the program waits as long as the shop's does.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/desktop_shell.h"

namespace vorna {
extern const AssetTable kFrontEndAssets;
extern const AssetTable kIconAssets;
extern const AssetTable kProbePages;
}  // namespace vorna

using namespace vorna;

namespace {

// Reports the first painted frame: once the app root has content (or at once on a page without
// one), after two animation frames.
constexpr const char* kPaintScript = R"JS(
(function () {
  var sent = false;
  function report() {
    if (sent) return;
    sent = true;
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        window.webkit.messageHandlers.vorna.postMessage(
          { cmd: 'probe_log', args: { line: 'painted ' + performance.now().toFixed(1) } });
      });
    });
  }
  function watch() {
    var root = document.getElementById('root');
    if (!root || root.childElementCount) { report(); return; }
    new MutationObserver(function () { if (root.childElementCount) report(); })
      .observe(root, { childList: true });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
})();
)JS";

// Reports the first frame the page draws, whatever it holds, and whether the front end's main
// script had started by then (it marks "vorna:script" first thing).
constexpr const char* kDrawnScript = R"JS(
(function () {
  function report() {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        var ran = performance.getEntriesByName('vorna:script').length > 0;
        window.webkit.messageHandlers.vorna.postMessage({ cmd: 'probe_log', args: {
          line: 'drawn ' + (performance.timeOrigin + performance.now()).toFixed(1) + ' script ' + (ran ? 1 : 0) } });
      });
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', report);
  else report();
})();
)JS";

std::mutex out_mu;

// Answers for the next file and folder dialogs, queued by the test through the page.
std::mutex answers_mu;
std::deque<std::optional<DialogAnswer>> answers;

void say(const std::string& line) {
  std::lock_guard lk(out_mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string now_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", std::chrono::duration<double, std::milli>(now).count());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  ShellOptions options;
  options.assets = {&kFrontEndAssets, &kProbePages};
  options.icons = &kIconAssets;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--page") && i + 1 < argc) {
      options.start_page = argv[++i];
    } else if (!std::strcmp(argv[i], "--report-paint")) {
      options.extra_script = kPaintScript;
    } else if (!std::strcmp(argv[i], "--report-drawn")) {
      options.extra_script = kDrawnScript;
      options.on_mapped = [](const std::string& label) {
        static bool told = false;
        if (told || label != "main") return;
        told = true;
        say("main: mapped " + now_ms());
      };
      options.on_name_drawn = [](const std::string& label) {
        if (label == "main") say("main: named " + now_ms());
      };
    } else if (!std::strcmp(argv[i], "--no-front-end")) {
      options.assets = {};
    } else if (!std::strcmp(argv[i], "--automation")) {
      options.allow_automation = true;
    } else if (!std::strcmp(argv[i], "--close-watchdog-ms") && i + 1 < argc) {
      options.close_watchdog = std::chrono::milliseconds(std::strtoll(argv[++i], nullptr, 10));
    }
  }
  options.dialog_answer = []() -> std::optional<std::optional<DialogAnswer>> {
    std::lock_guard lk(answers_mu);
    if (answers.empty()) return std::nullopt;
    auto next = answers.front();
    answers.pop_front();
    return next;
  };
  options.extend = [](AppContext& ctx, DesktopShell&) {
    // With no path the next dialog is cancelled.
    ctx.commands->main("probe_dialog_push", [](Invocation& in) -> Result<Json> {
      std::optional<DialogAnswer> answer;
      if (auto p = in.args.opt_text("path")) answer = DialogAnswer{DialogAnswer::Kind::Path, *p};
      std::lock_guard lk(answers_mu);
      answers.push_back(answer);
      return Json(nullptr);
    });
    ctx.commands->main("probe_log", [](Invocation& in) -> Result<Json> {
      say(in.window + ": " + in.args.text("line"));
      return Json(nullptr);
    });
    ctx.commands->main("probe_echo", [](Invocation& in) -> Result<Json> { return Json(in.args.text("text")); });
    // Lets a test find this program's windows on the X server.
    ctx.commands->main("probe_pid", [](Invocation&) -> Result<Json> { return Json(static_cast<int64_t>(::getpid())); });
    ctx.commands->main("probe_close_guard", [](Invocation& in) -> Result<Json> {
      return Json{{"enabled", in.ctx.guard.enabled.load()}, {"requested", in.ctx.guard.requested.load()}};
    });
  };
  run(std::move(options));
}
