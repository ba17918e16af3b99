#include "notify/notify_watch.hpp"

#include <chrono>
#include <utility>

#include "app/app.hpp"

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

void watch_loop(NotifyWatch& watch, const std::function<void()>& poll,
                const std::function<bool()>& wait_one) {
  for (;;) {
    poll();
    for (int step = 0; step < kMaxWaitSteps; ++step) {
      if (!wait_one()) return;
      if (watch.take_look_now()) break;
    }
  }
}

NotifyWatcher::NotifyWatcher(std::function<void()> poll, NotifyWatch& watch)
    : thread_([this, poll = std::move(poll), &watch](std::stop_token stop) {
        const auto wait_one = [this, &stop] {
          std::unique_lock lock(mutex_);
          return !wake_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; }) &&
                 !stop.stop_requested();
        };
        watch_loop(watch, [&] { if (!stop.stop_requested()) poll(); }, wait_one);
      }) {}

NotifyWatcher::~NotifyWatcher() { stop(); }

void NotifyWatcher::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zelko
