#include "platform/linux/gio_opener.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <string_view>


namespace zelko::platform::gtk {
namespace {

using Done = std::function<void(Status)>;

void on_launched(GObject*, GAsyncResult* result, gpointer data) noexcept {
  auto* done = static_cast<Done*>(data);
  GError* error = nullptr;
  Status outcome;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    outcome = std::unexpected(error ? std::string(error->message) : "The link could not be opened");
    if (error) g_error_free(error);
  }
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
  GAppLaunchContext* context = launch_context();
  g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, on_launched,
                                          new Done(std::move(done)));
  g_object_unref(context);
}

void DesktopNotifier::show(const Notification&, std::function<void(bool accepted)> done) {
  // No notification service is reached yet: the system never accepts one.
  done(false);
}

void DesktopNotifier::on_activated(
    std::function<void(const std::string& id, const std::string& activation_token)> handler) {
  activated_ = std::move(handler);
}

Status DesktopNotifier::open_settings() {
  const char* command = notification_settings_command();
  if (!command) return std::unexpected("This desktop has no known notification settings to open");
  GError* error = nullptr;
  GAppInfo* app = g_app_info_create_from_commandline(command, nullptr, G_APP_INFO_CREATE_NONE, &error);
  if (app) {
    GAppLaunchContext* context = launch_context();
    g_app_info_launch(app, nullptr, context, &error);
    g_object_unref(context);
    g_object_unref(app);
  }
  if (!error) return {};
  std::string text = error->message;
  g_error_free(error);
  return std::unexpected(text);
}

}  // namespace zelko::platform::gtk
