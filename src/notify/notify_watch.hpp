#pragma once
// The notification watcher: its schedule and its thread, and one poll of the feed.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "session/watch_state.hpp"

namespace zelko {

struct App;

// The watcher's schedule: a poll, then up to `kMaxWaitSteps` waits of a second, cut short
// by a pending "look now". `wait_one` returns false when the watcher is to stop.
inline constexpr int kMaxWaitSteps = 60;
void watch_loop(NotifyWatch& watch, const std::function<void()>& poll,
                const std::function<bool()>& wait_one);

// The watcher's thread; stopped and joined when destroyed. A poll in flight ends within the
// HTTP client's time limit.
class NotifyWatcher {
 public:
  explicit NotifyWatcher(std::function<void()> poll, NotifyWatch& watch);
  ~NotifyWatcher();
  NotifyWatcher(const NotifyWatcher&) = delete;
  NotifyWatcher& operator=(const NotifyWatcher&) = delete;

  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

// Notifications one poll hands to the desktop at most; what is left is raised by the polls
// after it.
inline constexpr std::size_t kMaxRaisedPerPoll = 5;

// One poll of the feed and the choices, raising what is new (watcher thread).
void poll_once(App& app);

// Starts the watcher on the application's state (main thread, once, after connecting the
// notifications).
void start_notify_watcher(App& app);

}  // namespace zelko
