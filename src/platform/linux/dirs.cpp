#include "platform/dirs.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "util/folders.hpp"

namespace zelko::platform {
namespace fs = std::filesystem;
namespace {

// Resolved here rather than through GLib: GLib passes a relative XDG_STATE_HOME through
// and has no runtime fallback of its own, and it caches the answers on first use.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

fs::path home() {
  if (auto h = absolute_env("HOME")) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr &&
                                             pw->pw_dir[0] == '/')
    return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path base(const char* variable, const char* fallback_under_home) {
  if (auto dir = absolute_env(variable)) return *dir;
  return home() / fallback_under_home;
}

}  // namespace

fs::path config_home() { return base("XDG_CONFIG_HOME", ".config"); }

AppDirs resolve_app_dirs(std::string_view bundle_id) {
  const std::string id(bundle_id);
  AppDirs dirs;
  dirs.config = config_home() / id;
  dirs.data = base("XDG_DATA_HOME", ".local/share") / id;
  const fs::path state = base("XDG_STATE_HOME", ".local/state") / id;
  dirs.logs = state / "logs";
  // Without a session runtime folder, a folder inside the user's own state folder: a fixed
  // name in the shared /tmp could be taken first by another user and block every start.
  // A path too long for a socket address is handled by the single-instance guard.
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"))
    dirs.runtime = *runtime / id;
  else
    dirs.runtime = state / "run";
  return dirs;
}

void make_app_dirs_private(const AppDirs& dirs) {
  // The logs' parent is the application's state folder, also its own.
  for (const fs::path& folder : {dirs.config, dirs.data, dirs.logs.parent_path(), dirs.logs}) {
    if (folder.empty()) continue;
    make_folder_private(folder);
    (void)create_private_folders(folder);
  }
}

}  // namespace zelko::platform
