#include "prefs/preferences_file.hpp"

#include "util/atomic_file.hpp"
#include "util/read_file.hpp"

namespace zelko {
namespace {

// The file is a few dozen bytes; a bigger one is not ours and is not read whole.
constexpr std::size_t kMaxFileSize = 64 * 1024;

}  // namespace

std::expected<std::filesystem::path, std::string> preferences_path(const App& app) {
  if (app.dirs.config.empty())
    return std::unexpected("The application configuration folder could not be determined");
  return app.dirs.config / kPreferencesFileName;
}

NativePreferences load_preferences(const App& app) {
  const auto path = preferences_path(app);
  if (!path) return {};
  const auto text = read_whole_file(*path, kMaxFileSize);
  if (!text) return {};
  auto stored = read_preferences(*text);
  if (!stored) return {};
  stored->zoom_percent = normalize_zoom_percent(stored->zoom_percent);
  return *stored;
}

std::expected<void, std::string> save_preferences(const App& app,
                                                  const NativePreferences& preferences) {
  const auto path = preferences_path(app);
  if (!path) return std::unexpected(path.error());
  if (!path->has_parent_path())
    return std::unexpected("The desktop preferences path has no parent directory");
  // Creates the folder when missing. No mode of our own: the file gets the process's
  // default permissions.
  return write_file_atomically(*path, format_preferences(preferences), std::nullopt);
}

}  // namespace zelko
