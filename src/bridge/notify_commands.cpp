// The commands of notifications: the watcher's check, a test notification and the
// system's notification settings.
#include "bridge/command_rows.hpp"
#include "notify/notifications.hpp"
#include "notify/notify_watch.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Reply check_notifications_now(App& app, const json&, std::string_view) {
  auto watch = state(app.state.notify_watch, "check_notifications_now");
  if (!watch) return std::unexpected(watch.error());
  (*watch)->look_now();
  return ordered_json(nullptr);
}

Reply test_desktop_notification(App& app, const json&, std::string_view) {
  if (auto s = state(app.state.notify_watch, "test_desktop_notification"); !s)
    return std::unexpected(s.error());
  raise_test_notification(app);
  return ordered_json(nullptr);
}

Reply open_notification_settings(App& app, const json&, std::string_view) {
  if (auto r = app.platform.notifier.open_settings(); !r) return std::unexpected(r.error());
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
