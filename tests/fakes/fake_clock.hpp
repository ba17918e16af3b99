#pragma once
// A clock that tests set by hand; any thread may read it while a test sets it.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.hpp"

namespace zelko::testing {

class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(std::uint64_t unix_seconds = 0) { set_unix_seconds(unix_seconds); }

  std::chrono::steady_clock::time_point now() const override { return steady.load(); }
  std::chrono::system_clock::time_point wall_time() const override { return wall.load(); }

  void set_unix_seconds(std::uint64_t seconds) {
    wall = std::chrono::system_clock::time_point(
        std::chrono::seconds(static_cast<std::int64_t>(seconds)));
  }

  std::atomic<std::chrono::steady_clock::time_point> steady{};
  std::atomic<std::chrono::system_clock::time_point> wall{};
};

}  // namespace zelko::testing
