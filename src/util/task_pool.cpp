#include "util/task_pool.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>
#include <system_error>

#include "util/log.hpp"

namespace zelko {
namespace {

TaskPoolOptions sane(TaskPoolOptions options) {
  // At least one worker always stays, so a queued task never lacks a worker to run it.
  options.kept_threads = std::max<std::size_t>(options.kept_threads, 1);
  options.max_threads = std::max(options.max_threads, options.kept_threads);
  return options;
}

}  // namespace

TaskPool::TaskPool(TaskPoolOptions options) : options_(sane(options)) {
  std::unique_lock lock(mutex_);
  try {
    for (std::size_t i = 0; i < options_.kept_threads; ++i) start_worker();
  } catch (...) {
    stopping_ = true;
    lock.unlock();
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Once stopping, no worker leaves the list or joins it, so it is read without the lock.
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
  join_ended();
}

void TaskPool::start_worker() {
  workers_.emplace_back();
  const auto self = std::prev(workers_.end());
  try {
    // The worker takes the lock before it looks at `self`, and the lock is held here.
    *self = std::thread([this, self] { work(self); });
  } catch (...) {
    workers_.erase(self);
    throw;
  }
}

void TaskPool::spawn(std::function<void()> task) {
  std::function<void()> dropped;  // let go of after the lock: its captures may do anything
  {
    std::lock_guard lock(mutex_);
    if (dropping_) {
      dropped = std::move(task);
    } else {
      queue_.push_back(std::move(task));
      // Every queued task needs a worker of its own, or it would wait for another's network.
      if (!stopping_ && queue_.size() > idle_ && workers_.size() < options_.max_threads) {
        try {
          start_worker();
        } catch (const std::system_error& e) {
          // The task stays queued for the next worker that comes free.
          log::error(std::string("could not start a worker thread: ") + e.what());
        }
      }
    }
  }
  if (!dropped) wake_.notify_one();
  join_ended();
}

void TaskPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = dropping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  dropped.clear();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
  join_ended();
  std::lock_guard lock(mutex_);
  workers_.clear();
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskPool::join_ended() {
  Workers ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (auto& worker : ended) worker.join();
}

void TaskPool::work(Workers::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      const bool may_end = workers_.size() > options_.kept_threads;
      ++idle_;
      auto woke = std::cv_status::no_timeout;
      if (may_end)
        woke = wake_.wait_for(lock, options_.idle_exit);
      else
        wake_.wait(lock);
      --idle_;
      if (woke == std::cv_status::timeout && queue_.empty() && !stopping_ &&
          workers_.size() > options_.kept_threads) {
        ended_.splice(ended_.end(), workers_, self);  // joined by a later spawn or the end
        return;
      }
    }
    // Queued work still runs when the pool ends without `stop`: callers rely on replies.
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Nothing may leave a worker thread: a throwing task is logged and the worker goes on.
    try {
      task();
    } catch (const std::exception& e) {
      log::error(std::string("a background task failed: ") + e.what());
    } catch (...) {
      log::error("a background task failed");
    }
    task = nullptr;
    lock.lock();
  }
}

}  // namespace zelko
