/*
 * Hands out task numbers from 1 across threads and words a failed task's message.
 */
#include "lib/run_blocking.h"

namespace vorna {

uint64_t next_task_id() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

std::string task_failed_message(uint64_t id, std::exception_ptr e) {
  std::string text = "Task failed: task " + std::to_string(id) + " panicked";
  try {
    // Rethrown to reach what(); e must not be null.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    text += " with message \"" + std::string(ex.what()) + "\"";
  } catch (...) {
  }
  return text;
}

}  // namespace vorna
