#pragma once
// The tray icon as a StatusNotifierItem on the session bus, its menu served by dbusmenu.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/icon_images.hpp"
#include "platform/tray.hpp"

namespace zelko::platform::gtk {

// The sizes panels ask for, so none has to scale the icon itself: also on a display scaled
// by two, where a panel asks for twice its size in device pixels.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 44, 48, 64, 96};

// Straight RGBA pixels as the item's pixmaps carry them: A, R, G, B bytes (big-endian
// ARGB32). A trailing partial pixel is dropped.
std::vector<std::uint8_t> argb32_network_order(std::span<const std::uint8_t> rgba);

// The PNG decoded and scaled to each of `sizes`, as straight RGBA; an error when the bytes
// are not an image.
std::expected<std::vector<RgbaImage>, std::string> tray_icon_images(
    std::span<const std::uint8_t> png, std::span<const int> sizes);
// The same from an icon already decoded, whose scaled sizes others may share.
std::expected<std::vector<RgbaImage>, std::string> tray_icon_images(
    IconImages& icon, std::span<const int> sizes);

// Whom the item has registered with. The watcher's name may change owner (a panel
// restarting): each new owner is registered with once; with none, the user is told once.
class TrayRegistration {
 public:
  // The watcher's name has `owner`: true when the item must register with it.
  bool watcher_appeared(std::string_view owner);
  // The watcher's name has no owner: true the first time, for the one warning.
  bool watcher_vanished();

 private:
  std::string registered_with_;
  bool warned_ = false;
};

class StatusNotifierTray final : public Tray {
 public:
  // `icon`, when given, is the decoded icon the item uses if shown with the same bytes.
  explicit StatusNotifierTray(std::string item_id, std::shared_ptr<IconImages> icon = nullptr);
  ~StatusNotifierTray() override;
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  Status show(TrayIcon icon) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zelko::platform::gtk
