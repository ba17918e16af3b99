#pragma once
// What a window does when the web process behind its page ends: the first time it reloads
// the page; when it ends again within a minute of that reload the page is given up, so a
// page that keeps crashing does not spin. A crash after a give-up starts over.
#include <chrono>
#include <optional>

namespace zelko::platform {

enum class CrashResponse { Reload, GiveUp };

class CrashRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};

  // `now`: when the crash was reported.
  CrashResponse on_crash(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace zelko::platform
