// The Linux services: GTK and WebKitGTK windows, GIO for opening links, the session bus
// for notifications and the launcher badge, an XDG autostart entry for launch at login, curl
// for HTTP and for the updater's downloads.
#include <atomic>
#include <memory>

#include "app/build_config.hpp"
#include "platform/linux/desktop_notifier.hpp"
#include "platform/linux/gio_opener.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/linux/launcher_badge.hpp"
#include "platform/linux/running_executable.hpp"
#include "platform/linux/gtk_menu.hpp"
#include "platform/linux/icon_images.hpp"
#include "platform/linux/status_notifier.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/download.hpp"
#include "platform/services.hpp"
#include "update/release_updater.hpp"

namespace zelko::platform {

std::expected<Services, std::string> make_services(const BuildConfig& config,
                                                   const AppDirs& dirs,
                                                   const std::vector<std::string>& args) {
  // Decoded once for the windows and the tray, which share most of their sizes.
  std::shared_ptr<gtk::IconImages> icon;
  if (!config.icon_png.empty()) {
    auto decoded = gtk::IconImages::decode(config.icon_png);
    if (decoded) icon = std::move(*decoded);
  }
  auto host = gtk::GtkHost::create(config, dirs, args, icon.get());
  if (!host) return std::unexpected(host.error());
  gtk::GtkHost& gtk_host = **host;
  Services services;
  services.host = std::move(*host);
  services.opener = std::make_unique<gtk::GioOpener>();
  services.notifier = std::make_unique<gtk::DesktopNotifier>(
      std::string(config.product_name), std::string(config.bundle_id));
  services.badge = std::make_unique<gtk::LauncherBadge>(std::string(config.bundle_id));
  auto login = gtk::running_executable();
  if (login) login = gtk::login_program(*login, dirs.data.parent_path(), config.bundle_id);
  // The themed icon name a packaged desktop entry installs under the application's id.
  services.autostart = std::make_unique<gtk::XdgAutostart>(
      gtk::autostart_folder(), config.bundle_id,
      gtk::XdgAutostart::Entry{.name = std::string(config.product_name),
                               .icon = std::string(config.bundle_id),
                               .executable = std::move(login)});
  services.menu = std::make_unique<gtk::GtkMenuBar>(gtk_host);
  services.tray =
      std::make_unique<gtk::StatusNotifierTray>(std::string(config.bundle_id), std::move(icon));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  services.end_transfers = [stop] { *stop = true; };
  services.make_http_client = [stop](HttpClientSettings settings) {
    settings.stop = stop;
    return make_http_client(std::move(settings));
  };
  // Built anew for every check, so development settings read then take effect.
  services.make_updater = [stop, user_agent = config.user_agent,
                           bundle_id = std::string(config.bundle_id),
                           data_home = dirs.data.parent_path()](
                              const UpdaterSettings& settings, std::string_view current_version)
      -> std::expected<std::unique_ptr<Updater>, std::string> {
    auto downloader = make_downloader(
        {.user_agent = user_agent, .extra_ca_file = settings.extra_ca_file, .stop = stop});
    if (!downloader) return std::unexpected(downloader.error());
    auto executable = gtk::running_executable();
    if (!executable) return std::unexpected(executable.error());
    return update::make_release_updater(settings, current_version,
                                        {.downloader = std::move(*downloader),
                                         .executable = std::move(*executable),
                                         .data_home = data_home,
                                         .bundle_id = bundle_id,
                                         .file_ops = {}});
  };
  return services;
}

}  // namespace zelko::platform
