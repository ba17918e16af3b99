#include "util/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

namespace zelko {
namespace {

TEST(TaskPool, RunsEveryQueuedTaskOnItsWorkersBeforeItEnds) {
  std::atomic<int> ran{0};
  std::mutex mutex;
  std::set<std::thread::id> workers;
  std::promise<void> release;
  {
    TaskPool pool(3);
    // One worker is held so that work is still queued when the pool starts ending.
    pool.spawn([gate = release.get_future().share()] { gate.wait(); });
    for (int i = 0; i < 200; ++i) {
      pool.spawn([&] {
        std::lock_guard lock(mutex);
        workers.insert(std::this_thread::get_id());
        ++ran;
      });
    }
    release.set_value();
  }
  EXPECT_EQ(ran, 200);
  EXPECT_FALSE(workers.contains(std::this_thread::get_id()));
  EXPECT_LE(workers.size(), 3u);
}

TEST(TaskPool, AThrowingTaskDoesNotStopItsWorker) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(1);
    pool.spawn([] { throw std::runtime_error("boom"); });
    pool.spawn([] { throw 42; });
    pool.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace zelko
