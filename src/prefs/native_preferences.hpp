#pragma once
// The user's native preferences and the shared state object holding them.
#include <cstdint>
#include <mutex>

namespace zelko {

struct NativePreferences {
  std::uint16_t zoom_percent = 100;
  bool close_to_tray = true;
  bool reduce_motion = false;
  bool launch_at_login = false;
  bool automatic_updates = true;

  bool operator==(const NativePreferences&) const = default;
};

// The current preferences behind a lock; holders copy or replace the record and let go.
class PreferencesState {
 public:
  explicit PreferencesState(NativePreferences initial) : value_(initial) {}

  NativePreferences get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(const NativePreferences& value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  // Runs `f` with the record while holding the lock (for work that must not interleave
  // with a change, such as applying the zoom to a new window).
  template <typename F>
  auto with_locked(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  NativePreferences value_;
};

}  // namespace zelko
