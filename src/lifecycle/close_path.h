#pragma once
// What happens when someone asks to close a window: the decision whether the close of the main
// window is held for the page, and the watchdog that ends the program if the page never answers.
// Kept free of any GUI toolkit so that the desktop shell only has to carry the decisions out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lifecycle/close_guard.h"

namespace vorna {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kCloseRequestedEvent = "vorna://close-requested";
inline constexpr std::chrono::seconds kCloseWatchdogDelay{30};

struct CloseDecision {
  // True: keep the window open and tell the page.
  bool hold = false;
  // True for the first held close since the page last answered: start the watchdog.
  bool watchdog = false;
  // The guard's re-arm count when the close was held; the watchdog stands down once it moves.
  uint64_t epoch = 0;
};

// Called for every close request of every window. While the guard is on, every close of the main
// window is held and told to the page, however soon after another it comes: a close pressed again
// while the page is still asking must not end the program behind the question. Only the first of
// them starts the watchdog, so a page that never answers still lets the program go in time.
CloseDecision decide_close(CloseGuard& guard, std::string_view label);

// True when the page has re-armed the guard since the held close, i.e. it chose to stay open.
bool watchdog_cancelled(const CloseGuard& guard, uint64_t epoch);

// Starts the watchdog of one held close: after `delay`, unless the guard was re-armed meanwhile,
// calls `exit_app` (which ends the program with code 0). The guard must outlive the program's
// run, as the managed state does.
void start_close_watchdog(const CloseGuard& guard, uint64_t epoch, std::chrono::milliseconds delay,
                          std::function<void()> exit_app);

// The windows to ask to close once the main window has gone: every other one.
std::vector<std::string> windows_to_close_after_main(const std::vector<std::string>& labels);

}  // namespace vorna
