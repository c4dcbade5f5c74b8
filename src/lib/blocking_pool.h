#pragma once
// Runs command bodies off the event loop. The pool grows while all its threads are busy (a dialog
// can hold one for minutes) and lets idle threads go after a while.
#include <functional>
#include <memory>

namespace vorna {

class BlockingPool {
 public:
  explicit BlockingPool(size_t max_threads = 512);
  ~BlockingPool();  // waits for queued and running jobs
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Throws std::system_error, with the job dropped, when no thread exists or can be started
  // to run it.
  void submit(std::function<void()> job);
  // Blocks until no job is queued or running.
  void wait_idle();

  struct State;

 private:
  // Shared with the worker threads so that a thread finishing after the pool is gone stays safe.
  std::shared_ptr<State> s_;
};

}  // namespace vorna
