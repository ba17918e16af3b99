/*
 * Keeps the ids the last poll saw under one mutex and a pending look request under another. A poll
 * hands the generation it began with back to record or retry, which change nothing once reset has
 * moved it on.
 */
#include "session/watch_state.hpp"

#include <utility>

namespace zelko {

std::uint64_t NotifyWatch::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void NotifyWatch::reset() {
  std::lock_guard lock(mutex_);
  ++generation_;
  seen_.reset();
}

void NotifyWatch::retry(std::string_view id, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_ || !seen_) return;
  if (auto it = seen_->find(id); it != seen_->end()) seen_->erase(it);
}

NotifyWatch::Recorded NotifyWatch::record(std::uint64_t generation, FeedIds ids) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return {};
  // The exchange swaps the sets under one lock; after a reset there is no old set, so previous is
  // empty.
  return {.current = true, .previous = std::exchange(seen_, std::move(ids))};
}

std::optional<FeedIds> NotifyWatch::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void NotifyWatch::look_now() {
  std::lock_guard lock(look_mutex_);
  look_now_ = true;
}

bool NotifyWatch::take_look_now() {
  std::lock_guard lock(look_mutex_);
  return std::exchange(look_now_, false);
}

}  // namespace zelko
