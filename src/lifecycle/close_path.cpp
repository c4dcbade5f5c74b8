#include "lifecycle/close_path.h"

#include <thread>

namespace vorna {

CloseDecision decide_close(CloseGuard& guard, std::string_view label) {
  if (label != kMainWindowLabel) return {};
  if (!guard.enabled.load()) return {};
  // Read the epoch before claiming the request: a re-arm racing with this close then counts as
  // an answer to it rather than being missed.
  const uint64_t epoch = guard.rearm_epoch.load();
  const bool first = !guard.requested.exchange(true);
  return CloseDecision{true, first, epoch};
}

bool watchdog_cancelled(const CloseGuard& guard, uint64_t epoch) {
  return guard.rearm_epoch.load() != epoch;
}

void start_close_watchdog(const CloseGuard& guard, uint64_t epoch, std::chrono::milliseconds delay,
                          std::function<void()> exit_app) {
  // A plain detached thread, not a timer of the event loop: the program must still end if the
  // loop itself is stuck.
  std::thread([&guard, epoch, delay, exit_app = std::move(exit_app)] {
    std::this_thread::sleep_for(delay);
    if (!watchdog_cancelled(guard, epoch)) exit_app();
  }).detach();
}

std::vector<std::string> windows_to_close_after_main(const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  for (const auto& l : labels) {
    if (l != kMainWindowLabel) out.push_back(l);
  }
  return out;
}

}  // namespace vorna
