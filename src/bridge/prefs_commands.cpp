// The commands of the native preferences.
#include "bridge/command_rows.hpp"
#include "pages/events.hpp"
#include "prefs/launch_at_login.hpp"
#include "prefs/native_preferences.hpp"
#include "prefs/preferences_file.hpp"
#include "windows/zoom.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;

Reply get_native_preferences(App& app, const json&, std::string_view) {
  if (!app.state.preferences) return std::unexpected(std::string(kPreferencesUnavailable));
  return preferences_json(app.state.preferences->get());
}

// The page sends the whole record: what it leaves out takes the default, not the current
// value. The registration is brought in line first, so its failure changes nothing.
Reply set_native_preferences(App& app, const json& args, std::string_view window_label) {
  auto window = app.platform.host.find_window(window_label);
  if (!window) return std::unexpected("The calling window of set_native_preferences is not open");
  const Args a("set_native_preferences", args);
  auto given = a.object("preferences");
  if (!given) return std::unexpected(given.error());
  auto wanted = decode_preferences(*given);
  if (!wanted) return std::unexpected(a.invalid("preferences", "a desktop preferences object"));
  wanted->zoom_percent = normalize_zoom_percent(wanted->zoom_percent);

  if (auto r = apply_launch_at_login(app.platform.autostart, wanted->launch_at_login); !r)
    return std::unexpected(r.error());
  if (!app.state.preferences) return std::unexpected(std::string(kPreferencesUnavailable));
  app.state.preferences->set(*wanted);
  if (auto r = save_preferences(app, *wanted); !r) return std::unexpected(r.error());
  if (auto r = apply_zoom(*window, wanted->zoom_percent); !r) return std::unexpected(r.error());
  const auto stored = preferences_json(*wanted);
  (void)emit(app.platform.host, "native-preferences-changed", stored);
  return stored;
}

constexpr Command kRows[] = {
    {"get_native_preferences", Mode::Sync, get_native_preferences},
    {"set_native_preferences", Mode::Sync, set_native_preferences},
};

}  // namespace

std::span<const Command> prefs_commands() { return kRows; }

}  // namespace zelko::bridge
