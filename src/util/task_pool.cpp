#include "util/task_pool.hpp"

#include <exception>
#include <string>

#include "util/log.hpp"

namespace zelko {

TaskPool::TaskPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Queued work still runs after stopping starts: callers rely on replies being sent.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Nothing may leave a worker thread: a throwing task is logged and the worker goes on.
    try {
      task();
    } catch (const std::exception& e) {
      log::error(std::string("a background task failed: ") + e.what());
    } catch (...) {
      log::error("a background task failed");
    }
  }
}

}  // namespace zelko
