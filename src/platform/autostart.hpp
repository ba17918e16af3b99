#pragma once
// Launch at login: a per-user registration with the desktop, named after the application,
// that starts it with the arguments it was configured with (a login launch is recognised by
// them and starts quietly).
#include <expected>
#include <string>

#include "platform/status.hpp"

namespace zelko::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Any thread. Whether the application is registered now, or why that cannot be told.
  virtual std::expected<bool, std::string> is_enabled() = 0;
  // Any thread. Registers the application, replacing an earlier registration.
  virtual Status enable() = 0;
  // Any thread. Removes the registration; succeeds when there is none.
  virtual Status disable() = 0;
};

}  // namespace zelko::platform
