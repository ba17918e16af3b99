// A writer killed at any moment leaves the old file or the whole new one, never a mix or a
// part: a forked child rewrites the file in a loop and is sent SIGKILL after a random delay.
#include "util/atomic_file.hpp"

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::read_file;
using testing::TempDir;

constexpr int kKills = 100;

TEST(AtomicFileKill, AKilledWriterLeavesTheOldOrTheNewFileWhole) {
  const TempDir dir;
  const auto file = dir / "preferences.json";
  // Different sizes and bytes, large enough that a write takes more than one call's moment.
  const std::string versions[2] = {std::string(300'000, 'a'), std::string(200'000, 'b')};
  ASSERT_TRUE(write_file_atomically(file, versions[0]).has_value());

  // Kills spread over about three writes (a sync costs what the disk makes it cost), so they
  // land in every step of one: before, during and after the rename.
  const auto before = std::chrono::steady_clock::now();
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(write_file_atomically(file, versions[n % 2]));
  const auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - before) / 5;
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, 3 * one_write.count() + 100);
  int seen[2] = {0, 0};
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      if (::write(ready[1], "x", 1) != 1) _exit(2);
      for (unsigned n = 0;; ++n) {
        if (!write_file_atomically(file, versions[n % 2])) _exit(1);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const long wait_us = delay(rng);
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A writer that failed on its own proves nothing about kills.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer exited with " << WEXITSTATUS(status);

    const std::string text = read_file(file);
    const bool is_old = text == versions[0];
    const bool is_new = text == versions[1];
    ASSERT_TRUE(is_old || is_new) << "seed " << seed << ", kill " << kill_number << " after "
                                  << wait_us << " us: " << text.size() << " bytes, neither version";
    ++seen[is_new ? 1 : 0];
  }
  // The kills landed at different points of the loop, not always before its first rename.
  EXPECT_GT(seen[0], 0) << "seed " << seed << ", one write " << one_write.count() << " us";
  EXPECT_GT(seen[1], 0) << "seed " << seed << ", one write " << one_write.count() << " us";
}

}  // namespace
}  // namespace zelko
