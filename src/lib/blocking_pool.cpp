#include "lib/blocking_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorna {

struct BlockingPool::State {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable idle_cv;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  size_t running = 0;
  size_t max_threads = 0;
  bool stopping = false;
};

namespace {

void worker(std::shared_ptr<BlockingPool::State> s) {
  std::unique_lock lk(s->mu);
  for (;;) {
    ++s->idle;
    bool got = s->work_cv.wait_for(lk, std::chrono::seconds(30),
                                   [&] { return s->stopping || !s->queue.empty(); });
    --s->idle;
    if (!got || s->queue.empty()) break;
    auto job = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lk.unlock();
    try {
      job();
    } catch (...) {
      // Jobs answer their own failures; nothing may end the process from here.
    }
    job = nullptr;
    lk.lock();
    --s->running;
    if (s->queue.empty() && s->running == 0) s->idle_cv.notify_all();
  }
  --s->threads;
  s->idle_cv.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(size_t max_threads) : s_(std::make_shared<State>()) {
  s_->max_threads = max_threads;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lk(s_->mu);
  s_->idle_cv.wait(lk, [&] { return s_->queue.empty() && s_->running == 0; });
  s_->stopping = true;
  s_->work_cv.notify_all();
}

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lk(s_->mu);
  s_->queue.push_back(std::move(job));
  if (s_->idle < s_->queue.size() && s_->threads < s_->max_threads) {
    try {
      std::thread(worker, s_).detach();
      ++s_->threads;
      return;
    } catch (const std::system_error&) {
      // The system has no thread to spare. A worker that is busy now takes the job when it is
      // free; with no worker at all nobody ever would, so the caller has to hear of it.
      if (s_->threads == 0) {
        s_->queue.pop_back();
        throw;
      }
    }
  }
  s_->work_cv.notify_one();
}

void BlockingPool::wait_idle() {
  std::unique_lock lk(s_->mu);
  s_->idle_cv.wait(lk, [&] { return s_->queue.empty() && s_->running == 0; });
}

}  // namespace vorna
