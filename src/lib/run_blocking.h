#pragma once
// Runs a command body so that a failure inside it becomes a message instead of ending the process.
#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "util/result.h"

namespace vorna {

uint64_t next_task_id();
std::string task_failed_message(uint64_t id, std::exception_ptr e);

// The caller is already on a blocking-pool thread (the dispatcher puts every task there).
template <class F>
auto run_blocking(F&& body) -> decltype(body()) {
  const uint64_t id = next_task_id();
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return Error{task_failed_message(id, std::current_exception())};
  }
}

}  // namespace vorna
