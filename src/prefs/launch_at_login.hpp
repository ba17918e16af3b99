#pragma once
// Keeps the launch-at-login registration in line with the preference.
#include <expected>
#include <string>

#include "platform/autostart.hpp"

namespace zelko {

// Touches the registration only when it differs from `enabled`; the service's own error
// text otherwise, the query's first.
std::expected<void, std::string> apply_launch_at_login(platform::Autostart& service,
                                                       bool enabled);

}  // namespace zelko
