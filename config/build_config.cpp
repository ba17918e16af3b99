// The build configuration's data. See src/app/build_config.hpp.
#include "app/build_config.hpp"

#include <algorithm>
#include <array>

#include "config/settings.hpp"

namespace zelko {
namespace {

using namespace std::string_view_literals;

// The commands the grants name; the bridge's table must hold exactly these.
constexpr std::array kCommands = {
    "api_request"sv,
    "realtime_url"sv,
    "install_update"sv,
    "device_identity"sv,
    "get_release_info"sv,
    "set_unread_badge"sv,
    "check_for_updates"sv,
    "open_passkey_handoff"sv,
    "get_native_preferences"sv,
    "set_native_preferences"sv,
    "cancel_passkey_handoff"sv,
    "check_notifications_now"sv,
    "prepare_passkey_handoff"sv,
    "take_late_passkey_added"sv,
    "pending_native_navigation"sv,
    "test_desktop_notification"sv,
    "open_notification_settings"sv,
    "acknowledge_native_navigation"sv,
};

// Kept without the colon, since make_build_config stores the bare name; content_security_policy
// adds the colon that a CSP scheme source needs.
constexpr std::string_view kAssetScheme = "zelko-asset";

// The match is exact and case-sensitive: "Production" and "Staging" are recognised, and any other
// text, including "production" or an empty setting, falls back to Local.
ApiEnvironment environment_setting() {
  if (settings::kApiEnvironment == "Production") return ApiEnvironment::Production;
  if (settings::kApiEnvironment == "Staging") return ApiEnvironment::Staging;
  return ApiEnvironment::Local;
}

// Turns a command name into its permission name by copying the prefix as it is and replacing
// underscores with hyphens: "allow-" with api_request gives allow-api-request. The strings in
// access_grants are written out by hand in this form, so a change here must be made there too.
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name.push_back(c == '_' ? '-' : c);
  return name;
}

// Sources are stored exactly as they go into the header: keywords such as 'self' carry their own
// single quotes, because csp_header adds none. The production and staging hosts are both listed
// whatever environment_setting returns, so the policy does not vary with it.
std::vector<CspDirective> content_security_policy() {
  const std::string asset_scheme = std::string(kAssetScheme) + ":";
  const std::string api_prod = "wss://" + std::string(settings::kApiHostProduction);
  const std::string api_staging = "wss://" + std::string(settings::kApiHostStaging);
  const std::string uploads_prod = "https://" + std::string(settings::kUploadStoreProduction);
  const std::string uploads_staging = "https://" + std::string(settings::kUploadStoreStaging);
  return {
      {"default-src", {"'self'"}},
      // NOTE: no command-bridge origin over http on Linux: calls go through a script
      // message handler, and an http://*.localhost source would let the page read whatever
      // listens on loopback port 80.
      {"connect-src",
       {"'self'", "ipc:", "ws://127.0.0.1:1420", api_prod, api_staging, uploads_prod,
        uploads_staging}},
      {"img-src", {"'self'", "blob:", "data:", asset_scheme, "https:"}},
      {"style-src", {"'self'"}},
      {"font-src", {"'self'", asset_scheme}},
      {"script-src", {"'self'"}},
      {"worker-src", {"'self'", "blob:"}},
      {"media-src", {"'self'", "blob:", uploads_prod, uploads_staging}},
      {"object-src", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"base-uri", {"'none'"}},
  };
}

// Each grant ties windows, content origins and permissions together, and allows needs all three to
// match within one grant. The product window therefore gets allow-api-request from either origin,
// but allow-open-passkey-handoff only with Local content. A new command needs a permission here as
// well as its entry in kCommands, or allows refuses it.
std::vector<AccessGrant> access_grants() {
  return {
      {"local-shell",
       {"shell"},
       {ContentOrigin::Local},
       // The host's read-only defaults and event set, and dragging; no command of the table
       // and no title changes.
       {"host:allow-app-info", "host:allow-emit", "host:allow-listen", "host:allow-unlisten",
        "host:allow-images", "host:allow-menus", "host:allow-paths", "host:allow-resources",
        "host:allow-tray", "host:allow-webview-queries", "host:allow-window-queries",
        "host:allow-start-dragging"}},
      {"product-window",
       {"product"},
       {ContentOrigin::Local, ContentOrigin::WebApp},
       {"allow-acknowledge-native-navigation", "allow-api-request", "allow-check-for-updates",
        "allow-check-notifications-now", "allow-device-identity", "allow-get-native-preferences",
        "allow-get-release-info", "allow-install-update", "allow-open-notification-settings",
        "allow-pending-native-navigation", "allow-realtime-url", "allow-set-native-preferences",
        "allow-set-unread-badge", "allow-test-desktop-notification", "host:allow-listen",
        "host:allow-unlisten", "host:allow-set-title", "host:allow-start-dragging"}},
      {"passkey-handoff",
       {"product"},
       {ContentOrigin::Local},
       {"allow-cancel-passkey-handoff", "allow-open-passkey-handoff",
        "allow-prepare-passkey-handoff", "allow-take-late-passkey-added"}},
  };
}

}  // namespace

std::span<const std::string_view> command_names() { return kCommands; }

// Joins directives with "; " and puts a space before each source, giving "default-src 'self';
// connect-src 'self' ipc: ..." with no trailing separator. An empty policy gives an empty string.
std::string BuildConfig::csp_header() const {
  std::string out;
  for (const auto& d : csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Anything not granted is refused: an unknown label, origin or permission finds no match and gives
// false. Matches from different grants are never combined, and the permission is the hyphenated
// name, not the command name.
bool BuildConfig::allows(std::string_view window_label, ContentOrigin origin,
                         std::string_view permission) const {
  return std::ranges::any_of(grants, [&](const AccessGrant& g) {
    return std::ranges::find(g.windows, window_label) != g.windows.end() &&
           std::ranges::find(g.origins, origin) != g.origins.end() &&
           std::ranges::find(g.permissions, permission) != g.permissions.end();
  });
}

BuildConfig make_build_config(std::span<const EmbeddedFile> web_files,
                              std::span<const EmbeddedFile> icon_files) {
  BuildConfig c;
  c.product_name = "Zelko";
  c.version = settings::kVersion;
  c.bundle_id = settings::kBundleId;
  c.user_agent = "Zelko Desktop/" + std::string(c.version);
  c.release_channel = "production";
  // Only the first icon file is used. With no files, or an empty first one, icon_png keeps its
  // default value.
  if (!icon_files.empty() && !icon_files.front().data.empty()) {
    const auto data = icon_files.front().data;
    c.icon_png = {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
  }
  // The label must stay equal to the window name in the local-shell grant, or this window loses
  // its host permissions. It starts hidden.
  c.shell_window = platform::WindowOptions{
      .label = "shell",
      .page = "shell.html",
      .title = "Zelko",
      .width = 560,
      .height = 360,
      .min_width = 480,
      .min_height = 300,
      .visible = false,
      .centered = true,
      .title_bar = TitleBar::Overlay,
      .navigation_policy = {},
      .new_window_policy = {},
  };
  c.csp = content_security_policy();
  c.grants = access_grants();
  // Every command gets both names, so set_unread_badge yields allow-set-unread-badge and
  // deny-set-unread-badge. The grants above list only the allow form.
  for (auto name : kCommands)
    c.command_permissions.push_back(
        {name, permission_name("allow-", name), permission_name("deny-", name)});
  c.link_scheme = "zelko";
  c.asset_scheme = kAssetScheme;
  c.api_environment = environment_setting();
  c.api_host_production = settings::kApiHostProduction;
  c.api_host_staging = settings::kApiHostStaging;
  c.web_app_origin = settings::kWebAppOrigin;
  c.upload_store_production = settings::kUploadStoreProduction;
  c.upload_store_staging = settings::kUploadStoreStaging;
  c.update_public_key = settings::kUpdatePublicKey;
  c.update_manifest_url = settings::kUpdateManifestUrl;
  c.web_files = web_files;
  return c;
}

}  // namespace zelko
