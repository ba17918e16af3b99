#pragma once
// The host's options for a window described by the build configuration.
#include "core/build_config.hpp"
#include "platform/host.hpp"

namespace zelko {

platform::WindowOptions window_options(const WindowConfig& config);

}  // namespace zelko
