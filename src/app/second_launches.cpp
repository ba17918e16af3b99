#include "app/second_launches.hpp"

#include <utility>

#include "app/lifecycle.hpp"
#include "util/log.hpp"

namespace zelko {

void SecondLaunches::receive(platform::LaunchRequest launch) {
  App* app = nullptr;
  bool dropped_oldest = false;
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    switch (state_) {
      case State::Holding:
        if (held_.size() >= kHeldLimit) {
          held_.pop_front();
          dropped_oldest = true;
        }
        held_.push_back(std::move(launch));
        break;
      case State::Open:
        app = app_;
        break;
      case State::Closed:
        closed = true;
        break;
    }
  }
  if (dropped_oldest) log::warn("dropped the oldest launch held during start-up");
  if (app)
    on_second_launch(*app, std::move(launch));
  else if (closed)
    log::info("ignored a launch: the desktop is not running");
}

void SecondLaunches::open(App& app) {
  std::deque<platform::LaunchRequest> held;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Holding) return;
    state_ = State::Open;
    app_ = &app;
    held.swap(held_);
  }
  // Handled here on the main thread, so they come before any launch that arrives from now
  // on (those are queued to the main thread behind this).
  for (auto& launch : held) {
    log::info("existing desktop instance activated");
    serve_second_launch(app, std::move(launch));
  }
}

void SecondLaunches::close() {
  std::deque<platform::LaunchRequest> dropped;
  std::lock_guard lock(mutex_);
  state_ = State::Closed;
  app_ = nullptr;
  dropped.swap(held_);
}

}  // namespace zelko
