#pragma once
// The configuration fixed at build time: identity, the window the host creates at start,
// the content security policy, the access grants and the link scheme. The data lives in
// config/build_config.cpp; values that vary per build come from config/settings.cmake.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.hpp"
#include "util/embedded.hpp"

namespace zelko {

enum class ApiEnvironment { Local, Staging, Production };

using platform::TitleBar;

struct CspDirective {
  std::string_view name;
  std::vector<std::string> sources;
};

// Where the content a window shows comes from, as far as the access grants care.
enum class ContentOrigin { Local, WebApp, Other };

struct AccessGrant {
  std::string_view name;
  std::vector<std::string_view> windows;  // labels, matched exactly
  std::vector<ContentOrigin> origins;
  std::vector<std::string_view> permissions;  // "allow-<command>" and the host's own
};

// A command of the bridge with its permission names ("allow-api-request", ...).
struct CommandPermission {
  std::string_view command;
  std::string allow;
  std::string deny;
};

struct BuildConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view bundle_id;
  std::string user_agent;
  std::string_view release_channel;
  std::span<const std::uint8_t> icon_png;  // empty when built without an icon
  platform::WindowOptions shell_window;  // its policies are set where it is created
  std::vector<CspDirective> csp;
  std::vector<AccessGrant> grants;
  std::vector<CommandPermission> command_permissions;
  std::string_view link_scheme;
  // The custom scheme the embedded pages are served from, always on the host "localhost".
  // There is no http(s) form: such a name resolves to loopback, where any local process
  // could answer.
  std::string_view asset_scheme;
  ApiEnvironment api_environment = ApiEnvironment::Local;
  std::string_view api_host_production;
  std::string_view api_host_staging;
  std::string_view web_app_origin;
  std::string_view upload_store_production;
  std::string_view upload_store_staging;
  std::string_view update_public_key;
  std::vector<std::string> update_endpoints;  // empty: the updater supplies its address
  std::string_view update_manifest_url;
  std::span<const EmbeddedFile> web_files;

  // The policy as one header value, directives in their configured order.
  std::string csp_header() const;
  // True when some grant lets a window with this label, showing content of this origin,
  // use the permission.
  bool allows(std::string_view window_label, ContentOrigin origin,
              std::string_view permission) const;
};

// The eighteen commands pages may call, in their documented order: the names of the
// bridge's table, which its tests hold to this list one to one.
std::span<const std::string_view> command_names();

// Builds the configuration around the embedded files of this executable.
BuildConfig make_build_config(std::span<const EmbeddedFile> web_files,
                              std::span<const EmbeddedFile> icon_files);

}  // namespace zelko
