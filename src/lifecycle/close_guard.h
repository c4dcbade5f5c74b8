#pragma once
#include <atomic>
#include <cstdint>

namespace vorna {

// Lets the page hold a close of the main window while it finishes its work.
struct CloseGuard {
  std::atomic<bool> enabled{false};
  std::atomic<bool> requested{false};
  // Bumped each time the page re-arms the guard; a close watchdog started before the bump stands
  // down instead of ending the program.
  std::atomic<uint64_t> rearm_epoch{0};
};

}  // namespace vorna
