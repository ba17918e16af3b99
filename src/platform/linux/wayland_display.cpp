/*
 * Turns an absolute socket path into a name below the runtime folder by comparing path text alone,
 * so symbolic links are not resolved.
 */
#include "platform/linux/wayland_display.hpp"

#include <filesystem>

namespace zelko::platform::gtk {

std::expected<std::optional<std::string>, std::string> sandbox_wayland_display(
    std::string_view display, std::string_view runtime_dir) {
  const std::filesystem::path socket(display);
  if (display.empty() || !socket.is_absolute()) return std::nullopt;
  const std::filesystem::path folder(runtime_dir);
  if (folder.is_absolute()) {
    const auto name = socket.lexically_normal().lexically_relative(folder.lexically_normal());
    // With /run/user/1000 as the folder, /tmp/wayland-0 becomes ../../../tmp/wayland-0 and is
    // refused for its leading "..", while "." would be the folder itself.
    if (!name.empty() && name != "." && *name.begin() != "..") return name.string();
  }
  return std::unexpected("the Wayland display " + std::string(display) +
                         " lies outside the runtime folder " + std::string(runtime_dir) +
                         ", where web pages cannot reach it; set WAYLAND_DISPLAY to a socket "
                         "in that folder");
}

}  // namespace zelko::platform::gtk
