// The Linux services: GTK and WebKitGTK windows, GIO for opening links, the session bus
// for notifications and the launcher badge, an XDG autostart entry for launch at login, curl
// for HTTP and for the updater's downloads.
#include <atomic>
#include <memory>

#include "platform/download.hpp"
#include "platform/linux/desktop_notifier.hpp"
#include "platform/linux/gio_opener.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/linux/gtk_menu.hpp"
#include "platform/linux/icon_images.hpp"
#include "platform/linux/launcher_badge.hpp"
#include "platform/linux/status_notifier.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/services.hpp"

namespace zelko::platform {

std::expected<Backends, std::string> make_backends(BackendSettings settings, const AppDirs& dirs,
                                                   const std::vector<std::string>& args) {
  const std::string product_name = settings.product_name;
  const std::string bundle_id = settings.bundle_id;
  const std::string user_agent = settings.user_agent;
  auto login = settings.login_program;
  // Decoded once for the windows and the tray, which share most of their sizes.
  std::shared_ptr<gtk::IconImages> icon;
  if (!settings.icon_png.empty()) {
    auto decoded = gtk::IconImages::decode(settings.icon_png);
    if (decoded) icon = std::move(*decoded);
  }
  auto host = gtk::GtkHost::create(std::move(settings), dirs, args, icon);
  if (!host) return std::unexpected(host.error());
  gtk::GtkHost& gtk_host = **host;
  Backends backends;
  backends.host = std::move(*host);
  backends.opener = std::make_unique<gtk::GioOpener>();
  backends.notifier = std::make_unique<gtk::DesktopNotifier>(product_name, bundle_id);
  backends.badge = std::make_unique<gtk::LauncherBadge>(bundle_id);
  // The themed icon name a packaged desktop entry installs under the application's id.
  backends.autostart = std::make_unique<gtk::XdgAutostart>(
      gtk::autostart_folder(), bundle_id,
      gtk::XdgAutostart::Entry{.name = product_name, .icon = bundle_id,
                               .executable = std::move(login)});
  backends.menu = std::make_unique<gtk::GtkMenuBar>(gtk_host);
  backends.tray = std::make_unique<gtk::StatusNotifierTray>(bundle_id, std::move(icon));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  backends.end_transfers = [stop] { *stop = true; };
  backends.make_http_client = [stop](HttpClientSettings http) {
    http.stop = stop;
    return make_http_client(std::move(http));
  };
  backends.make_downloader = [stop, user_agent](std::string extra_ca_file) {
    return make_downloader(
        {.user_agent = user_agent, .extra_ca_file = std::move(extra_ca_file), .stop = stop});
  };
  return backends;
}

}  // namespace zelko::platform
