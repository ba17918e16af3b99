#pragma once
// Time as the logic reads it, so that tests can set it.
#include <chrono>

namespace zelko::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Any thread. For intervals and time limits: never goes back.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Any thread. The wall-clock time, for what is stored or sent as a date.
  virtual std::chrono::system_clock::time_point wall_time() const = 0;
};

// The real clocks; lives for the whole run.
const Clock& system_clock();

}  // namespace zelko::platform
