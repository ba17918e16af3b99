#include "windows/zoom.hpp"

namespace zelko {

platform::Status apply_zoom(platform::Window& window, std::uint16_t percent) {
  return window.set_zoom(static_cast<double>(percent) / 100.0);
}

}  // namespace zelko
