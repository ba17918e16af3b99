#include "platform/linux/gio_opener.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

#include "platform/linux/glib_util.hpp"

namespace zelko::platform::gtk {
namespace {

using Done = std::function<void(Status)>;

void on_launched(GObject*, GAsyncResult* result, gpointer data) noexcept {
  auto* done = static_cast<Done*>(data);
  GErrorOut error;
  Status outcome;
  if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
    outcome = std::unexpected(error_text(error, "The link could not be opened"));
  (*done)(outcome);
  delete done;
}

GAppLaunchContext* launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                 : g_app_launch_context_new();
}

// The settings panel of the desktops that have one for notifications.
const char* notification_settings_command() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string_view d = desktop ? desktop : "";
  if (d.find("GNOME") != d.npos || d.find("Unity") != d.npos || d.find("ubuntu") != d.npos)
    return "gnome-control-center notifications";
  if (d.find("KDE") != d.npos) return "systemsettings kcm_notifications";
  if (d.find("XFCE") != d.npos) return "xfce4-notifyd-config";
  if (d.find("Cinnamon") != d.npos || d.find("X-Cinnamon") != d.npos)
    return "cinnamon-settings notifications";
  return nullptr;
}

}  // namespace

void GioOpener::open_uri(const std::string& uri, std::function<void(Status)> done) {
  const GObjectPtr<GAppLaunchContext> context(launch_context());
  g_app_info_launch_default_for_uri_async(uri.c_str(), context.get(), nullptr, on_launched,
                                          new Done(std::move(done)));
}

void DesktopNotifier::show(Notification, std::function<bool()>,
                           std::function<void(NotificationOutcome)> done) {
  // No notification service is reached yet: the system never accepts one.
  done(NotificationOutcome::Refused);
}

void DesktopNotifier::on_activated(
    std::function<void(const Notification& notification, const std::string& activation_token)>
        handler) {
  activated_ = std::move(handler);
}

Status DesktopNotifier::open_settings() {
  const char* command = notification_settings_command();
  if (!command) return std::unexpected("This desktop has no known notification settings to open");
  GErrorOut error;
  const GObjectPtr<GAppInfo> app(
      g_app_info_create_from_commandline(command, nullptr, G_APP_INFO_CREATE_NONE, error.out()));
  if (app) {
    const GObjectPtr<GAppLaunchContext> context(launch_context());
    g_app_info_launch(app.get(), nullptr, context.get(), error.out());
  }
  if (!error) return {};
  return std::unexpected(error_text(error));
}

}  // namespace zelko::platform::gtk
