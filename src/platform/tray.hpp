#pragma once
// The tray icon: stays available while no window is shown, so the user can bring the
// application back or quit it.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/menu.hpp"
#include "platform/status.hpp"

namespace zelko::platform {

// Straight (not premultiplied) red, green, blue, alpha bytes, row by row.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct TrayIcon {
  // The application icon as PNG bytes. Backends whose tray tints its icons show the
  // template image made from it; the others show it in colour at the tray's sizes.
  std::span<const std::uint8_t> icon_png;
  std::string tooltip;
  // The table of rows; the tray menu shows those placed in the tray, in table order.
  std::span<const MenuAction> actions;
  // Main thread: a click on the icon itself (not on its menu), or the menu being opened,
  // with the desktop's activation token for it ("" for none).
  std::function<void(std::string activation_token)> on_click;
  MenuHandler on_select;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Main thread, once. Shows the icon; where the desktop has no tray, the icon waits until
  // one appears and this still succeeds. An error names what could not be created.
  virtual Status show(TrayIcon icon) = 0;
};

}  // namespace zelko::platform
