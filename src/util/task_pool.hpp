#pragma once
// The worker threads of the asynchronous commands. A task may wait on the network for a
// long time, so no task waits for another: when every worker is busy a new one is started,
// with no bound unless one is asked for, and workers beyond the kept few end after a while
// without work.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

namespace zelko {

struct TaskPoolOptions {
  // Beyond this, tasks wait in the queue. None by default: calls waiting on a hung service
  // would otherwise hold up every later task, a passkey redemption or an update check too.
  std::size_t max_threads = std::numeric_limits<std::size_t>::max();
  std::size_t kept_threads = 2;  // started at once, and never ended for idleness
  std::chrono::milliseconds idle_exit = std::chrono::seconds(30);
};

class TaskPool {
 public:
  explicit TaskPool(TaskPoolOptions options = {});
  ~TaskPool();  // runs what is queued, then joins (unless stopped before)
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Any thread. After `stop` the task is dropped unrun.
  void spawn(std::function<void()> task);

  // Drops the tasks that have not started and waits for the running ones. Later spawns are
  // dropped. Not from a task of this pool.
  void stop();

  // Workers alive now.
  std::size_t threads() const;

 private:
  using Workers = std::list<std::thread>;
  void start_worker();  // with mutex_ held
  void work(Workers::iterator self);
  void join_ended();

  const TaskPoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // workers waiting for a task
  bool stopping_ = false;
  bool dropping_ = false;  // set by `stop`: nothing queued runs any more
  Workers workers_;
  Workers ended_;  // workers that left for idleness, still to be joined
};

}  // namespace zelko
