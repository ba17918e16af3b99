#pragma once
// Events for a page that has not loaded yet wait here until it has. A page that never loads
// (a hidden window) must not collect every event of the run, so the queue is bounded: the
// named events a fresh page needs keep their newest copy, and of the others only the newest
// few are kept.
#include <cstddef>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelko::platform {

class PendingEvents {
 public:
  using Event = std::pair<std::string, std::string>;  // name, payload JSON

  // `kept`: names whose newest copy is always kept; `limit`: how many other events wait.
  PendingEvents(std::set<std::string, std::less<>> kept, std::size_t limit);

  void push(std::string name, std::string payload);
  // For a page whose load has not even started: it has no listeners yet and may never load
  // (a hidden window), so only the kept names wait for it; `payload` is asked for only then.
  void push_before_load(std::string name, const std::function<std::string()>& payload);
  // The waiting events in the order they were pushed; the queue is empty afterwards.
  std::vector<Event> take();
  std::size_t size() const { return events_.size(); }

 private:
  std::set<std::string, std::less<>> kept_;
  std::size_t limit_;
  std::deque<Event> events_;
  std::size_t others_ = 0;  // events in the queue whose name is not in kept_
};

}  // namespace zelko::platform
