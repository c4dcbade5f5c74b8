// The desktop program under a private X server: time from process start to the first painted
// screen of the front end, and one page-to-native round trip of a trivial command. Baselines from
// the same run: the first paint of a bare test page (the shell's own start-up) and the same command
// called straight through the dispatcher (no page, no channel).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "desktop_harness.h"
#include "lib/dispatcher.h"
#include "lib/queued_app.h"
#include "secrets/secret_store.h"

using namespace vorna::desktop_test;

namespace {

XServer& xserver() {
  static XServer x;
  return x;
}

void first_paint(benchmark::State& state, std::vector<std::string> args) {
  if (xserver().display().empty()) {
    state.SkipWithError("no X server");
    return;
  }
  args.push_back("--report-paint");
  for (auto _ : state) {
    const auto start = Clock::now();
    Program p(xserver(), probe_binary(), args);
    auto line = p.wait_line("main: painted ", 30s);
    const auto took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!line) {
      state.SkipWithError(("no paint: " + p.stderr_text()).c_str());
      return;
    }
    state.SetIterationTime(took);
  }
}

void BM_StartToFirstPaint_FrontEnd(benchmark::State& state) { first_paint(state, {}); }
void BM_StartToFirstPaint_BarePage(benchmark::State& state) {
  first_paint(state, {"--page", "probe/close.html"});
}

// From the main window appearing on the screen to the product name drawn in it (by the toolkit,
// before the page has loaded or any script has run); the baseline is the first frame WebKit draws
// of a bare page after the window appears, which is how long the window stayed empty before.
void drawn_after_map(benchmark::State& state, std::vector<std::string> args, const char* what) {
  if (xserver().display().empty()) {
    state.SkipWithError("no X server");
    return;
  }
  args.push_back("--report-drawn");
  const std::string prefix = std::string("main: ") + what + " ";
  for (auto _ : state) {
    Program p(xserver(), probe_binary(), args);
    auto mapped = p.wait_line("main: mapped ", 30s);
    auto drawn = p.wait_line(prefix, 30s);
    if (!mapped || !drawn) {
      state.SkipWithError(("no drawing: " + p.stderr_text()).c_str());
      return;
    }
    const double at_map = std::stod(mapped->substr(std::strlen("main: mapped ")));
    const double at_draw = std::stod(drawn->substr(prefix.size()));
    state.SetIterationTime(std::max(0.0, at_draw - at_map) / 1000.0);
  }
}

void BM_MapToProductName_FrontEnd(benchmark::State& state) { drawn_after_map(state, {}, "named"); }
void BM_MapToFirstDrawing_BarePage(benchmark::State& state) {
  drawn_after_map(state, {"--page", "probe/close.html"}, "drawn");
}

void BM_RoundTrip_PageToNative(benchmark::State& state) {
  if (xserver().display().empty()) {
    state.SkipWithError("no X server");
    return;
  }
  for (auto _ : state) {
    Program p(xserver(), probe_binary(), {"--page", "probe/bench.html?n=500"});
    auto line = p.wait_line("main: roundtrip ", 60s);
    if (!line) {
      state.SkipWithError(("no result: " + p.stderr_text()).c_str());
      return;
    }
    const double micros = std::stod(line->substr(std::strlen("main: roundtrip ")));
    state.SetIterationTime(micros / 1e6);
  }
}

void BM_RoundTrip_DispatcherOnly(benchmark::State& state) {
  auto app = std::make_shared<vorna::QueuedApp>();
  vorna::AppContext ctx(app, vorna::make_keychain_store());
  for (auto _ : state) {
    vorna::Json answer;
    vorna::Call call{"app_info", vorna::Json::object(), "main",
                     [&](bool, const vorna::Json& v) { answer = v; }};
    vorna::invoke_handler(ctx, std::move(call));
    benchmark::DoNotOptimize(answer);
  }
}

}  // namespace

BENCHMARK(BM_StartToFirstPaint_FrontEnd)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstPaint_BarePage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapToProductName_FrontEnd)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapToFirstDrawing_BarePage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTrip_PageToNative)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip_DispatcherOnly)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
