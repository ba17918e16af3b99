// The commands of the native preferences.
#include "bridge/command_rows.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;

Reply get_native_preferences(App&, const json&, std::string_view) {
  return not_yet("get_native_preferences");
}

Reply set_native_preferences(App& app, const json& args, std::string_view window_label) {
  if (!app.services.host.find_window(window_label))
    return std::unexpected("The calling window of set_native_preferences is not open");
  auto preferences = Args("set_native_preferences", args).object("preferences");
  if (!preferences) return std::unexpected(preferences.error());
  return not_yet("set_native_preferences");
}

constexpr Command kRows[] = {
    {"get_native_preferences", Mode::Sync, get_native_preferences},
    {"set_native_preferences", Mode::Sync, set_native_preferences},
};

}  // namespace

std::span<const Command> prefs_commands() { return kRows; }

}  // namespace zelko::bridge
