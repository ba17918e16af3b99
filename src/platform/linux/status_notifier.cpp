#include "platform/linux/status_notifier.hpp"

namespace zelko::platform::gtk {

Status StatusNotifierTray::show(TrayIcon) { return {}; }

}  // namespace zelko::platform::gtk
