#pragma once
// What the notification watcher remembers between polls: the feed items the last poll saw,
// and the generation that every session change moves on, so that work begun for one
// session has no effect once another has begun.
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

namespace zelko {

struct App;

using FeedIds = std::set<std::string, std::less<>>;

class NotifyWatch {
 public:
  std::uint64_t generation() const;
  // Moves to a new generation and forgets what was seen: the next poll only records.
  void reset();
  // Lets the next poll raise `id` again, if nothing changed since `generation`.
  void retry(std::string_view id, std::uint64_t generation);

  // What a poll found: the ids it saw become the seen ones, unless the generation moved.
  struct Recorded {
    bool current = false;            // false: the poll is stale, nothing was recorded
    std::optional<FeedIds> previous;  // none: this was the first poll of its generation
  };
  Recorded record(std::uint64_t generation, FeedIds ids);
  std::optional<FeedIds> seen() const;

  // The page's "look now": one pending request, however often it was asked.
  void look_now();
  bool take_look_now();

  // Whether raised notifications can be handed to the desktop yet. `connect` is true only
  // for the call that connected.
  bool connect() { return !connected_.exchange(true); }
  bool connected() const { return connected_.load(); }

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::optional<FeedIds> seen_;

  std::mutex look_mutex_;
  bool look_now_ = false;

  std::atomic<bool> connected_{false};
};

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
