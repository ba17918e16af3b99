#pragma once
// Launches handed over by the single-instance guard. Until the setup routine has succeeded
// there is no window to show and no shared state to route a link into, and a window shown
// then would outlive a setup that fails: so they are held, and handled in arrival order
// once setup has succeeded.
#include <cstddef>
#include <deque>
#include <mutex>

#include "core/app.hpp"
#include "platform/single_instance.hpp"

namespace zelko {

class SecondLaunches {
 public:
  // Held at most; beyond it the oldest is dropped (a real user does not launch this often
  // while the application starts).
  static constexpr std::size_t kHeldLimit = 16;

  // The guard's thread.
  void receive(platform::LaunchRequest launch);
  // Main thread, once setup has succeeded: handles what is held, in order, and from now on
  // every launch as it arrives.
  void open(App& app);
  // Main thread, when setup failed or the application ends: what is held and what comes
  // later is dropped.
  void close();

 private:
  enum class State { Holding, Open, Closed };
  std::mutex mutex_;
  State state_ = State::Holding;
  App* app_ = nullptr;
  std::deque<platform::LaunchRequest> held_;
};

}  // namespace zelko
