/*
 * Queues page events in one deque, kept names and others mixed in push order; others_ counts just
 * the latter, so reaching the limit never costs a kept event its place.
 */
#include "platform/pending_events.hpp"

#include <algorithm>
#include <iterator>

namespace zelko::platform {

PendingEvents::PendingEvents(std::set<std::string, std::less<>> kept, std::size_t limit)
    : kept_(std::move(kept)), limit_(limit) {}

void PendingEvents::push(std::string name, std::string payload) {
  if (kept_.contains(name)) {
    // Only the newest copy matters to a page that has not seen any.
    std::erase_if(events_, [&](const Event& e) { return e.first == name; });
    // A repeated kept name moves to the back of the queue; others_ stays as it is.
    events_.emplace_back(std::move(name), std::move(payload));
    return;
  }
  if (limit_ == 0) return;
  if (others_ == limit_) {
    // others_ equals a nonzero limit_ here, so the search finds an event: with limit 2 and a, b
    // waiting, pushing c drops a.
    auto oldest = std::ranges::find_if(events_, [&](const Event& e) { return !kept_.contains(e.first); });
    events_.erase(oldest);
    --others_;
  }
  events_.emplace_back(std::move(name), std::move(payload));
  ++others_;
}

void PendingEvents::push_before_load(std::string name,
                                     const std::function<std::string()>& payload) {
  if (kept_.contains(name)) push(std::move(name), payload());
}

std::vector<PendingEvents::Event> PendingEvents::take() {
  std::vector<Event> out(std::make_move_iterator(events_.begin()),
                         std::make_move_iterator(events_.end()));
  events_.clear();
  others_ = 0;
  return out;
}

}  // namespace zelko::platform
