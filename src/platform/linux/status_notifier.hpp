#pragma once
// The tray icon as a StatusNotifierItem with its menu.
#include "platform/tray.hpp"

namespace zelko::platform::gtk {

class StatusNotifierTray : public Tray {
 public:
  Status show(TrayIcon icon) override;
};

}  // namespace zelko::platform::gtk
