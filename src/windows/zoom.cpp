#include "windows/zoom.hpp"

#include <nlohmann/json.hpp>

#include "prefs/preferences_file.hpp"
#include "util/json_text.hpp"
#include "windows/labels.hpp"

namespace zelko {

platform::Status apply_zoom(platform::Window& window, std::uint16_t percent) {
  return window.set_zoom(static_cast<double>(percent) / 100.0);
}

std::expected<NativePreferences, std::string> update_zoom(App& app, int step) {
  if (!app.state.preferences) return std::unexpected(std::string(kPreferencesUnavailable));
  const int current = app.state.preferences->get().zoom_percent;
  const int wanted = current + step;
  const auto next = wanted <= kMinZoomPercent   ? kMinZoomPercent
                    : wanted > kMaxZoomPercent ? kMaxZoomPercent
                                               : static_cast<std::uint16_t>(wanted);
  return set_zoom_percent(app, next);
}

std::expected<NativePreferences, std::string> set_zoom_percent(App& app, std::uint16_t percent) {
  if (!app.state.preferences) return std::unexpected(std::string(kPreferencesUnavailable));
  const NativePreferences stored = app.state.preferences->set_zoom(percent);
  if (auto saved = save_preferences(app, stored); !saved) return std::unexpected(saved.error());
  auto product = app.platform.host.find_window(kProductLabel);
  if (!product) return stored;  // the next product window opens at it
  if (auto applied = apply_zoom(*product, percent); !applied)
    return std::unexpected(applied.error());
  // Straight to the host: pages/ sits above this folder.
  (void)app.platform.host.emit_all("native-preferences-changed",
                                   to_json_text(preferences_json(stored)));
  return stored;
}

}  // namespace zelko
