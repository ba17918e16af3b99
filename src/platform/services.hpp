#pragma once
// The platform services the application runs on, built together by the backend of the
// system it was built for.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/badge.hpp"
#include "platform/dirs.hpp"
#include "platform/download.hpp"
#include "platform/host.hpp"
#include "platform/http.hpp"
#include "platform/menu.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"
#include "util/embedded.hpp"

namespace zelko::platform {

// The services the logic uses, as one object; each outlives the application.
struct Services {
  Host& host;
  Opener& opener;
  Notifier& notifier;
  Badge& badge;
  Autostart& autostart;
  Menu& menu;
  Tray& tray;
  HttpClientFactory make_http_client;
};

// What the backends are told of the application they serve.
struct BackendSettings {
  std::string product_name;
  std::string version;
  std::string bundle_id;
  std::string user_agent;
  std::span<const std::uint8_t> icon_png;  // empty when built without an icon
  // The embedded pages, served on this scheme on the host "localhost" with this content
  // security policy.
  std::span<const EmbeddedFile> web_files;
  std::string asset_scheme;
  std::string csp_header;
  std::string web_app_origin;  // its pages get the bridge as the embedded ones do
  // The program a login starts, or why there is none.
  std::expected<std::filesystem::path, std::string> login_program;
};

// A downloader for the updater: a PEM file of certificates trusted beside the system's
// (empty: the system's alone).
using DownloaderFactory =
    std::function<std::expected<std::unique_ptr<Downloader>, std::string>(std::string extra_ca_file)>;

// The backends built for this system, owned here.
struct Backends {
  std::unique_ptr<RunnableHost> host;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Badge> badge;
  std::unique_ptr<Autostart> autostart;
  std::unique_ptr<Menu> menu;
  std::unique_ptr<Tray> tray;
  HttpClientFactory make_http_client;
  DownloaderFactory make_downloader;
  // Any thread, once the application is ending: ends the transfers of every client and
  // downloader these factories made, and fails those asked for later.
  std::function<void()> end_transfers;

  Services services() const {
    return {.host = *host,
            .opener = *opener,
            .notifier = *notifier,
            .badge = *badge,
            .autostart = *autostart,
            .menu = *menu,
            .tray = *tray,
            .make_http_client = make_http_client};
  }
};

// Main thread, once. Fails when the host cannot start (no display). WebDriver may drive
// the windows only in a build with automation and when the arguments hold "--automation".
std::expected<Backends, std::string> make_backends(BackendSettings settings, const AppDirs& dirs,
                                                   const std::vector<std::string>& args);

// The real path of the running program (/proc/self/exe on Linux).
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace zelko::platform
