// The commands of notifications: the watcher's check, a test notification and the
// system's notification settings.
#include "bridge/command_rows.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Reply check_notifications_now(App&, const json&, std::string_view) {
  return not_yet("check_notifications_now");
}

Reply test_desktop_notification(App&, const json&, std::string_view) {
  return not_yet("test_desktop_notification");
}

Reply open_notification_settings(App& app, const json&, std::string_view) {
  if (auto r = app.services.notifier.open_settings(); !r) return std::unexpected(r.error());
  return ordered_json(nullptr);
}

constexpr Command kRows[] = {
    {"check_notifications_now", Mode::Sync, check_notifications_now},
    {"test_desktop_notification", Mode::Sync, test_desktop_notification},
    {"open_notification_settings", Mode::Sync, open_notification_settings},
};

}  // namespace

std::span<const Command> notify_commands() { return kRows; }

}  // namespace zelko::bridge
