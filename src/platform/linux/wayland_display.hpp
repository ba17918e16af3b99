#pragma once
// The Wayland display name as the web processes' sandbox needs it. The sandbox gives a web
// process only the socket at $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, so a full path in the
// variable leaves the page without a display and its process ends.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelko::platform::gtk {

// The name to put in WAYLAND_DISPLAY for a socket given as `display`, relative to
// `runtime_dir`: nullopt when the value already serves (unset, or a name in the folder),
// an error when the socket lies outside the folder, where no web process could reach it.
std::expected<std::optional<std::string>, std::string> sandbox_wayland_display(
    std::string_view display, std::string_view runtime_dir);

}  // namespace zelko::platform::gtk
