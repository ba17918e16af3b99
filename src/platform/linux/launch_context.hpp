#pragma once
#include <gdk/gdk.h>
#include <gio/gio.h>

namespace zelko::platform::gtk {

// A launch context for the display, so what is launched gets its startup notification
// and comes forward; a plain one when there is no display. The caller owns the reference.
inline GAppLaunchContext* new_launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                 : g_app_launch_context_new();
}

}  // namespace zelko::platform::gtk
