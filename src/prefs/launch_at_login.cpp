/*
 * Reads the current registration first and calls enable or disable only on a difference, so a
 * failed query changes nothing.
 */
#include "prefs/launch_at_login.hpp"

namespace zelko {

std::expected<void, std::string> apply_launch_at_login(platform::Autostart& service,
                                                       bool enabled) {
  const auto registered = service.is_enabled();
  if (!registered) return std::unexpected(registered.error());
  if (*registered == enabled) return {};
  return enabled ? service.enable() : service.disable();
}

}  // namespace zelko
