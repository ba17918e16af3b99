#include "platform/crash_recovery.hpp"

namespace zelko::platform {

CrashResponse CrashRecovery::on_crash(Clock::time_point now) {
  if (last_reload_ && now - *last_reload_ < kWindow) {
    last_reload_.reset();
    return CrashResponse::GiveUp;
  }
  last_reload_ = now;
  return CrashResponse::Reload;
}

}  // namespace zelko::platform
