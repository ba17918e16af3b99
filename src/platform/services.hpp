#pragma once
// The platform services the application runs on, built together by the backend of the
// system it was built for.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/badge.hpp"
#include "platform/dirs.hpp"
#include "platform/host.hpp"
#include "platform/http.hpp"
#include "platform/menu.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"
#include "platform/updater.hpp"

namespace zelko {
struct BuildConfig;
}

namespace zelko::platform {

struct Services {
  std::unique_ptr<RunnableHost> host;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Badge> badge;
  std::unique_ptr<Autostart> autostart;
  std::unique_ptr<Menu> menu;
  std::unique_ptr<Tray> tray;
  HttpClientFactory make_http_client;
  UpdaterFactory make_updater;
  // Any thread, once the application is ending: ends the transfers of every client and
  // downloader these factories made, and fails those asked for later.
  std::function<void()> end_transfers;
};

// Main thread, once. Fails when the host cannot start (no display). WebDriver may drive
// the windows only in a build with automation and when the arguments hold "--automation".
std::expected<Services, std::string> make_services(const BuildConfig& config,
                                                   const AppDirs& dirs,
                                                   const std::vector<std::string>& args);

}  // namespace zelko::platform
