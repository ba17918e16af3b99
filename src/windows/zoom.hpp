#pragma once
#include <cstdint>

#include "platform/host.hpp"

namespace zelko {

// Sets the window's web-view zoom to percent / 100.
platform::Status apply_zoom(platform::Window& window, std::uint16_t percent);

}  // namespace zelko
