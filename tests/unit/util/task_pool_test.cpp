#include "util/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <future>
#include <set>
#include <stdexcept>

#include <unistd.h>

namespace zelko {
namespace {

using namespace std::chrono_literals;

// A count that tasks raise and tests wait on, each wait bounded so a fault fails rather
// than hangs.
class Gauge {
 public:
  // Notified under the lock: a waiter that sees the count may destroy the gauge at once,
  // so no task may still be about to touch it.
  void add() {
    std::lock_guard lock(mutex_);
    ++value_;
    changed_.notify_all();
  }
  bool wait_for_at_least(int n, std::chrono::seconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return value_ >= n; });
  }
  int value() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
};

// Waits, bounded, until the pool has `n` workers; true when it got there.
bool wait_for_threads(const TaskPool& pool, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.threads() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits, bounded, until the thread `tid` of this process sleeps in a system call.
bool wait_until_sleeping(pid_t tid) {
  const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(stat);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    const auto end_of_name = text.rfind(") ");
    if (end_of_name != std::string::npos && text.substr(end_of_name + 2, 1) == "S") return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(TaskPool, RunsEveryQueuedTaskOnItsWorkersBeforeItEnds) {
  std::atomic<int> ran{0};
  std::mutex mutex;
  std::set<std::thread::id> workers;
  std::atomic<pid_t> ending_thread{0};
  auto pool = std::make_unique<TaskPool>(TaskPoolOptions{.max_threads = 1, .kept_threads = 1});
  // The only worker is held until the thread ending the pool sleeps in its destructor, so
  // the tasks below are still queued when the pool starts ending.
  pool->spawn([&] {
    while (ending_thread == 0) std::this_thread::yield();
    EXPECT_TRUE(wait_until_sleeping(ending_thread));
  });
  for (int i = 0; i < 200; ++i) {
    pool->spawn([&] {
      std::lock_guard lock(mutex);
      workers.insert(std::this_thread::get_id());
      ++ran;
    });
  }
  std::thread ender([&] {
    ending_thread = static_cast<pid_t>(::gettid());
    pool.reset();
  });
  const auto ender_id = ender.get_id();
  ender.join();
  EXPECT_EQ(ran, 200);
  EXPECT_EQ(workers.size(), 1u);
  EXPECT_FALSE(workers.contains(std::this_thread::get_id()));
  EXPECT_FALSE(workers.contains(ender_id));
}

TEST(TaskPool, AThrowingTaskDoesNotStopItsWorker) {
  std::atomic<int> ran{0};
  {
    TaskPool pool({.max_threads = 1, .kept_threads = 1});
    pool.spawn([] { throw std::runtime_error("boom"); });
    pool.spawn([] { throw 42; });
    pool.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran, 1);
}

// Spawns `tasks` tasks on a default pool, each ending only once all of them have started (or
// `patience` has passed); how many saw all the others start.
int tasks_that_saw_all_start(int tasks, std::chrono::seconds patience) {
  Gauge started;
  std::atomic<int> saw_all{0};
  {
    TaskPool pool;
    for (int i = 0; i < tasks; ++i) {
      pool.spawn([&] {
        started.add();
        if (started.wait_for_at_least(tasks, patience)) ++saw_all;
      });
    }
  }
  return saw_all;
}

// Tasks wait on the network: none may wait for another to end. Each task here only ends
// once all of them have started, which a pool of fewer workers never reaches.
TEST(TaskPool, StartsAWorkerForEveryTaskThatWouldOtherwiseWait) {
  EXPECT_EQ(tasks_that_saw_all_start(16, 5s), 16);
}

// Calls waiting on a hung service hold their workers for up to their whole time limit; a
// later task still starts at once, however many wait. 200 is well past the 64 workers the
// pool once stopped at.
TEST(TaskPool, HasNoBoundOnWorkersUnlessAskedFor) {
  EXPECT_EQ(tasks_that_saw_all_start(200, 10s), 200);
}

TEST(TaskPool, KeepsToItsBoundAndShrinksBackWhenIdle) {
  Gauge started;
  std::promise<void> release;
  TaskPool pool({.max_threads = 3, .kept_threads = 1, .idle_exit = 20ms});
  EXPECT_EQ(pool.threads(), 1u);
  const auto gate = release.get_future().share();
  for (int i = 0; i < 8; ++i)
    pool.spawn([&, gate] {
      started.add();
      gate.wait();
    });
  EXPECT_EQ(pool.threads(), 3u);
  ASSERT_TRUE(started.wait_for_at_least(3));
  EXPECT_EQ(started.value(), 3) << "beyond the bound tasks wait for a worker";
  release.set_value();
  ASSERT_TRUE(started.wait_for_at_least(8));
  EXPECT_TRUE(wait_for_threads(pool, 1)) << "idle workers beyond the kept one end";

  // And grows again when needed.
  Gauge more;
  std::promise<void> release_more;
  const auto gate_more = release_more.get_future().share();
  for (int i = 0; i < 2; ++i)
    pool.spawn([&, gate = gate_more] {
      more.add();
      gate.wait();
    });
  EXPECT_TRUE(more.wait_for_at_least(2));
  release_more.set_value();
}

// At exit: what has not started is dropped, what runs is waited for, and nothing new runs.
TEST(TaskPool, StopDropsQueuedTasksAndWaitsForRunningOnes) {
  TaskPool pool({.max_threads = 1, .kept_threads = 1});
  Gauge running;
  std::promise<void> dropped;
  std::atomic<bool> finished{false};
  std::atomic<int> ran_late{0};
  pool.spawn([&, gate = dropped.get_future().share()] {
    running.add();
    // Ends only once the queued task below has been let go of without running.
    if (gate.wait_for(10s) == std::future_status::ready) finished = true;
  });
  ASSERT_TRUE(running.wait_for_at_least(1));
  // Its captures let go of the gate when the task is dropped, and only then.
  struct OnDrop {
    std::promise<void>* signal;
    ~OnDrop() {
      if (signal) signal->set_value();
    }
  };
  auto on_drop = std::make_shared<OnDrop>(&dropped);
  pool.spawn([&ran_late, on_drop] { ++ran_late; });
  on_drop.reset();
  pool.spawn([&] { ++ran_late; });

  pool.stop();
  EXPECT_TRUE(finished) << "stop returns after the running task ended";
  EXPECT_EQ(ran_late, 0);
  pool.spawn([&] { ++ran_late; });
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_EQ(ran_late, 0);
}

}  // namespace
}  // namespace zelko
