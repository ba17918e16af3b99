#pragma once
// The application's per-user folders, each named after the bundle identifier.
#include <filesystem>
#include <string_view>

namespace zelko::platform {

struct AppDirs {
  std::filesystem::path config;   // preferences, session, device, window state
  std::filesystem::path data;
  std::filesystem::path logs;
  // Single-instance socket and lock: in the session's runtime folder, or else in the
  // state folder (beside the logs).
  std::filesystem::path runtime;
};

// The user's configuration base: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::filesystem::path config_home();

// Resolves the folders from the environment (empty or relative variables are ignored).
// Creates nothing.
AppDirs resolve_app_dirs(std::string_view bundle_id);

// Creates the configuration, data and log folders open to the user only (0700), and closes
// those that exist, with the state folder that holds the logs, to other users. The shared
// folders above them (~/.config and the like) are left as they are. Failures are left for
// the first use of a folder to report.
void make_app_dirs_private(const AppDirs& dirs);

}  // namespace zelko::platform
