#pragma once
// What the notification watcher remembers between polls: the feed items the last poll saw,
// and the generation that every session change moves on, so that work begun for one
// session has no effect once another has begun.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelko {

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

}  // namespace zelko
